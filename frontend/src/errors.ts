// One text per failure, everywhere in the page: an error object gives its message,
// anything else its plain text, so native failure texts reach the screens unchanged.
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  return String(failure);
}
