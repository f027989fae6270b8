// The main window's frame: the sidebar, the content and the navigation guard. Every
// navigation from the frame goes through `tryNavigate`, which protects a running
// appointment session first and unsaved edits second.

import { useState, type ReactNode } from "react";
import {
  guardFor,
  type DraftNavigationGuard,
  type NavigationAction,
  type PendingNavigation,
} from "@/state/navigationGuard";
import { LaterDialog } from "@/screens/frame/LaterDialog";
import { SidebarInset, SidebarProvider } from "@/ui/Sidebar";
import { AppSidebar, type SidebarNavigation } from "./AppSidebar";
import { CollapsedSidebarToolbar } from "./CollapsedSidebarToolbar";
import { ConfirmDialog, DiscardChangesDialog } from "./laterParts";

export interface AppLayoutProps extends SidebarNavigation {
  children: ReactNode;
  draftNavigationGuard: DraftNavigationGuard | null;
}

export function AppLayout({
  children,
  inAppointmentSession,
  onLeaveAppointmentSession,
  draftNavigationGuard,
  ...navigation
}: AppLayoutProps) {
  const [pending, setPending] = useState<PendingNavigation | null>(null);
  const [leaving, setLeaving] = useState(false);

  function tryNavigate(action: NavigationAction) {
    const held = guardFor(inAppointmentSession, draftNavigationGuard, action);
    if (held) setPending(held);
    else void action();
  }

  async function leave() {
    if (!pending || leaving) return;
    const { action } = pending;
    setLeaving(true);
    try {
      await onLeaveAppointmentSession();
      await action();
    } finally {
      setLeaving(false);
      setPending(null);
    }
  }

  function discard() {
    if (pending?.kind !== "unsaved-draft") return;
    const { action, onDiscardDraft } = pending;
    setPending(null);
    onDiscardDraft();
    void action();
  }

  return (
    <SidebarProvider defaultOpen className="bg-[#F5F5F5]">
      <AppSidebar
        {...navigation}
        inAppointmentSession={inAppointmentSession}
        onLeaveAppointmentSession={onLeaveAppointmentSession}
        tryNavigate={tryNavigate}
        onNavClick={(event, action) => {
          event.preventDefault();
          event.stopPropagation();
          tryNavigate(action);
        }}
      />
      <SidebarInset data-screen="main" className="relative min-h-svh bg-[#F5F5F5]">
        <CollapsedSidebarToolbar onNewChat={() => tryNavigate(navigation.onNewChat)} />
        {children}
      </SidebarInset>

      <LaterDialog open={pending?.kind === "appointment-session"}>
        <ConfirmDialog
          open={pending?.kind === "appointment-session"}
          title="Leave Appointment?"
          description="Are you sure you want to leave the current appointment? Any progress will be lost."
          confirmText="Leave"
          busy={leaving}
          onCancel={() => setPending(null)}
          onConfirm={() => void leave()}
        />
      </LaterDialog>

      <LaterDialog open={pending?.kind === "unsaved-draft"}>
        <DiscardChangesDialog
          open={pending?.kind === "unsaved-draft"}
          description="You have edits that have not been saved. If you leave now, those changes will be lost."
          onKeep={() => setPending(null)}
          onDiscard={discard}
        />
      </LaterDialog>
    </SidebarProvider>
  );
}
