export function LoadingScreen() {
  return (
    <div data-screen="loading" className="flex h-svh w-full flex-col items-center justify-center gap-3 bg-white">
      <div className="size-8 animate-spin rounded-full border-2 border-blue-500 border-t-transparent" />
      <p className="text-sm text-muted-foreground">Loading...</p>
    </div>
  );
}
