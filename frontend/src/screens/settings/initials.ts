/** The two letters of the user's badge, "U" while a name is missing. */
export function initialsOf(firstName?: string | null, lastName?: string | null): string {
  if (!firstName || !lastName) return "U";
  return (firstName.charAt(0) + lastName.charAt(0)).toUpperCase() || "U";
}
