import { useState, type ComponentType } from "react";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/ui/Dialog";
import { cn } from "@/ui/cn";
import { ActivityIcon, GearIcon, UserIcon, XIcon } from "@/ui/Icons";
import { AccountPanel } from "./AccountPanel";
import { ChartingPanel } from "./ChartingPanel";

export type SettingsTab = "account" | "charting";

const PANELS: readonly {
  tab: SettingsTab;
  label: string;
  description: string;
  icon: ComponentType<{ className?: string }>;
}[] = [
  { tab: "account", label: "Account & Profile", description: "Your name, email, and clinic", icon: UserIcon },
  { tab: "charting", label: "Charting", description: "Configure perio layout", icon: ActivityIcon },
];

export interface SettingsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  initialTab?: SettingsTab;
  /** Runs "Sign out"; the main layout routes it through its navigation guard. */
  onSignOut?: () => void;
}

export function SettingsDialog({ open, onOpenChange, initialTab = "account", onSignOut }: SettingsDialogProps) {
  const [tab, setTab] = useState<SettingsTab>(initialTab);
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent showCloseButton={false} className="flex h-[80vh] gap-0 overflow-hidden p-0 sm:max-w-4xl">
        <DialogTitle className="sr-only">Settings</DialogTitle>
        <DialogDescription className="sr-only">Manage your account and charting layout preferences.</DialogDescription>
        <nav className="flex w-[240px] shrink-0 flex-col gap-1 border-r bg-sidebar p-4">
          <div className="mb-3 flex items-center gap-2 px-2 text-base font-semibold text-foreground">
            <GearIcon className="size-4" />
            Settings
          </div>
          {PANELS.map(({ tab: panel, label, description, icon: Icon }) => (
            <button
              key={panel}
              type="button"
              aria-current={tab === panel ? "page" : undefined}
              onClick={() => setTab(panel)}
              className={cn(
                "flex items-start gap-3 rounded-lg px-2 py-2 text-left transition-colors hover:bg-sidebar-accent",
                tab === panel && "bg-sidebar-accent",
              )}
            >
              <Icon className="mt-0.5 size-4 shrink-0 text-muted-foreground" />
              <span className="flex min-w-0 flex-col">
                <span className="text-sm font-medium text-foreground">{label}</span>
                <span className="truncate text-xs text-muted-foreground">{description}</span>
              </span>
            </button>
          ))}
        </nav>
        <div className="relative flex-1 overflow-y-auto p-8 scrollbar-thin">
          <button
            type="button"
            aria-label="Close settings"
            onClick={() => onOpenChange(false)}
            className="absolute top-4 right-4 rounded-md p-1 text-muted-foreground hover:bg-accent hover:text-foreground"
          >
            <XIcon className="size-4" />
          </button>
          {tab === "account" ? <AccountPanel onSignOut={onSignOut} /> : <ChartingPanel />}
        </div>
      </DialogContent>
    </Dialog>
  );
}
