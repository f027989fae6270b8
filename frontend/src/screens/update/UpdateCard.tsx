import { Button } from "@/ui/Button";

export interface UpdateCardProps {
  version: string;
  isInstalling: boolean;
  onUpdate: () => void;
}

export function UpdateCard({ version, isInstalling, onUpdate }: UpdateCardProps) {
  return (
    <div data-slot="update-card" className="flex flex-col gap-1.5 rounded-lg border bg-card p-3 shadow-xs">
      <div className="text-sm font-medium text-foreground">Update available</div>
      <div className="text-xs text-muted-foreground">{`Version ${version}`}</div>
      <Button size="sm" className="mt-1 w-full" disabled={isInstalling} onClick={onUpdate}>
        {isInstalling ? "Updating…" : "Update Now"}
      </Button>
    </div>
  );
}

export function UpdateNotInstalledCard({ reason }: { reason: string }) {
  return (
    <div data-slot="update-not-installed" className="flex flex-col gap-1.5 rounded-lg border bg-card p-3 shadow-xs">
      <div className="text-sm font-medium text-foreground">Update not installed</div>
      <div className="text-xs break-words text-muted-foreground">{reason}</div>
    </div>
  );
}
