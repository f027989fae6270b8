import { useState, type MouseEvent } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { useLoaded } from "@/chunks/later";
import { useMe } from "@/cloud/auth";
import { useAppointments } from "@/cloud/appointmentQueries";
import { deleteAppointment } from "@/cloud/endpoints";
import { queryKeys } from "@/cloud/queryKeys";
import { formatRelativeTime, sidebarTitle } from "@/screens/appointments/format";
import { RenameAppointmentDialog } from "@/screens/appointments/laterScreens";
import { LaterDialog } from "@/screens/frame/LaterDialog";
import { initialsOf } from "@/screens/settings/initials";
import { SettingsDialog } from "@/screens/settings/laterScreens";
import { UpdateCard, UpdateNotInstalledCard } from "@/screens/update/UpdateCard";
import { useAppUpdate } from "@/state/appUpdate";
import type { NavigationAction } from "@/state/navigationGuard";
import { signOutAndReload } from "@/state/signOut";
import { Button } from "@/ui/Button";
import { cn } from "@/ui/cn";
import {
  AppointmentNotesDrawing,
  DocumentIcon,
  EllipsisIcon,
  GearIcon,
  HomeDrawing,
  PowerIcon,
  SidebarToggleDrawing,
} from "@/ui/Icons";
import { Hint } from "@/ui/Hint";
import { pictures } from "@/ui/pictures";
import {
  Sidebar,
  SidebarContent,
  SidebarFooter,
  SidebarGroup,
  SidebarGroupContent,
  SidebarGroupLabel,
  SidebarHeader,
  SidebarMenu,
  SidebarMenuButton,
  SidebarMenuItem,
  useSidebar,
} from "@/ui/Sidebar";
import { AppointmentMenu, ConfirmDialog } from "./laterParts";

/** The frame's places and the running session, as the sidebar offers them. */
export interface SidebarNavigation {
  onNewChat: () => void;
  isHomeViewActive: boolean;
  onOpenAppointmentsList: () => void;
  isAppointmentsViewActive: boolean;
  onOpenNoteTemplates: () => void;
  isNoteTemplatesViewActive: boolean;
  inAppointmentSession: boolean;
  /** The appointment of the running session, whose deletion is a way of leaving it. */
  sessionAppointmentId?: string | null;
  onLeaveAppointmentSession: () => Promise<void> | void;
  onOpenAppointmentDetail: (id: string) => void;
  viewAppointmentId: string | null;
}

export interface AppSidebarProps extends SidebarNavigation {
  onNavClick: (event: MouseEvent, action: NavigationAction) => void;
  tryNavigate?: (action: NavigationAction) => void;
}

const ICON = "text-[#A8A29E]";
const RENAME_DESCRIPTION = "This title appears in your sidebar and appointment details.";

export function AppSidebar({
  onNewChat,
  isHomeViewActive,
  onOpenAppointmentsList,
  isAppointmentsViewActive,
  onOpenNoteTemplates,
  isNoteTemplatesViewActive,
  inAppointmentSession,
  sessionAppointmentId = null,
  onOpenAppointmentDetail,
  viewAppointmentId,
  onNavClick,
  tryNavigate = (action) => void action(),
}: AppSidebarProps) {
  const client = useQueryClient();
  const me = useMe();
  const user = me.data ?? null;
  const appointments = useAppointments();
  const update = useAppUpdate();
  const { toggleSidebar } = useSidebar();
  const Menu = useLoaded(AppointmentMenu);
  const [menuWanted, setMenuWanted] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const [deletingId, setDeletingId] = useState<string | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const items = appointments.data ?? [];

  async function removeAppointment(id: string) {
    try {
      await deleteAppointment(id);
    } catch (failure) {
      console.error("Failed to delete appointment", failure);
    }
    void client.invalidateQueries({ queryKey: queryKeys.appointments });
    if (id === viewAppointmentId) tryNavigate(onOpenAppointmentsList);
  }

  function confirmDelete() {
    const id = deletingId;
    setDeletingId(null);
    if (!id) return;
    if (inAppointmentSession && id === sessionAppointmentId) {
      // Deleting the session's own appointment leaves the session: it asks first, and
      // leaving deletes the appointment itself.
      tryNavigate(() => {
        void client.invalidateQueries({ queryKey: queryKeys.appointments });
        if (id === viewAppointmentId) onOpenAppointmentsList();
      });
      return;
    }
    void removeAppointment(id);
  }

  // Pressed before its menu is in, the button opens it as soon as it comes.
  const optionsButton = (id: string) => (
    <button
      type="button"
      aria-label="Appointment options"
      onClick={(event) => {
        event.stopPropagation();
        if (!Menu) setMenuWanted(id);
      }}
      className="absolute top-1/2 right-1 -translate-y-1/2 rounded-md p-1 text-muted-foreground opacity-0 group-hover/entry:opacity-100 hover:bg-sidebar-accent focus-visible:opacity-100 data-[state=open]:opacity-100"
    >
      <EllipsisIcon className="size-4" />
    </button>
  );

  function logOut() {
    tryNavigate(signOutAndReload);
  }

  return (
    <Sidebar variant="floating" collapsible="offcanvas">
      <SidebarHeader className="flex-row items-center justify-between px-3 pt-3">
        <img src={pictures.darkWordmark} alt="Kelm" className="h-6 w-auto" />
        <Button variant="ghost" size="icon-sm" aria-label="Collapse sidebar" onClick={toggleSidebar}>
          <SidebarToggleDrawing className={ICON} />
        </Button>
      </SidebarHeader>
      <SidebarContent className="scrollbar-thin">
        <SidebarGroup>
          <SidebarGroupContent>
            <SidebarMenu>
              <SidebarMenuItem>
                <SidebarMenuButton isActive={isHomeViewActive} onClick={(event) => onNavClick(event, onNewChat)}>
                  <HomeDrawing className={ICON} />
                  Home
                </SidebarMenuButton>
              </SidebarMenuItem>
              <SidebarMenuItem>
                <SidebarMenuButton
                  isActive={isAppointmentsViewActive}
                  onClick={(event) => onNavClick(event, onOpenAppointmentsList)}
                >
                  <AppointmentNotesDrawing className={ICON} />
                  Appointment Notes
                </SidebarMenuButton>
              </SidebarMenuItem>
              <SidebarMenuItem>
                <SidebarMenuButton
                  isActive={isNoteTemplatesViewActive}
                  onClick={(event) => onNavClick(event, onOpenNoteTemplates)}
                >
                  <DocumentIcon className={cn("size-[18px]", ICON)} />
                  Note Templates
                </SidebarMenuButton>
              </SidebarMenuItem>
            </SidebarMenu>
          </SidebarGroupContent>
        </SidebarGroup>
        {items.length > 0 && (
          <SidebarGroup data-part="recent-appointments" className="min-h-0 flex-1">
            <SidebarGroupLabel>Recent Appointments</SidebarGroupLabel>
            <SidebarGroupContent className="overflow-y-auto scrollbar-thin">
              <SidebarMenu>
                {items.map((appointment) => (
                  <SidebarMenuItem key={appointment.id} className="group/entry">
                    <SidebarMenuButton
                      size="lg"
                      data-appointment-id={appointment.id}
                      isActive={appointment.id === viewAppointmentId}
                      onClick={(event) => onNavClick(event, () => onOpenAppointmentDetail(appointment.id))}
                      className="h-auto flex-col items-start gap-0.5 py-2 pr-8"
                    >
                      <span className="w-full truncate text-sm">{sidebarTitle(appointment.patientName)}</span>
                      <span className="text-xs text-muted-foreground">{formatRelativeTime(appointment.startedAt)}</span>
                    </SidebarMenuButton>
                    {/* The button stands at once; its menu comes once the window is drawn. */}
                    {Menu ? (
                      <Menu
                        trigger={optionsButton(appointment.id)}
                        defaultOpen={menuWanted === appointment.id}
                        onRename={() => setRenaming({ id: appointment.id, name: appointment.patientName ?? "" })}
                        onDelete={() => setDeletingId(appointment.id)}
                      />
                    ) : (
                      optionsButton(appointment.id)
                    )}
                  </SidebarMenuItem>
                ))}
              </SidebarMenu>
            </SidebarGroupContent>
          </SidebarGroup>
        )}
      </SidebarContent>
      <SidebarFooter className="gap-2 p-3">
        {update.notInstalled && <UpdateNotInstalledCard reason={update.notInstalled} />}
        {update.updateAvailable && update.latestVersion && (
          <UpdateCard
            version={update.latestVersion}
            isInstalling={update.isInstalling}
            onUpdate={() => void update.downloadAndInstall()}
          />
        )}
        <SidebarMenu>
          <SidebarMenuItem>
            <SidebarMenuButton onClick={() => setSettingsOpen(true)}>
              <GearIcon className={cn("size-[18px]", ICON)} />
              Settings
            </SidebarMenuButton>
          </SidebarMenuItem>
        </SidebarMenu>
        <div data-part="profile-card" className="flex items-center gap-2 rounded-lg border bg-white p-2">
          <div className="flex size-8 shrink-0 items-center justify-center rounded-full bg-blue-500 text-xs font-semibold text-white">
            {initialsOf(user?.firstName, user?.lastName)}
          </div>
          <div className="flex min-w-0 flex-1 flex-col">
            <span className="truncate text-sm font-medium text-foreground">
              {user ? `${user.firstName ?? ""} ${user.lastName ?? ""}` : ""}
            </span>
            <span className="truncate text-xs text-muted-foreground">{user?.email ?? ""}</span>
          </div>
          <Hint text="Log out">
            <Button variant="ghost" size="icon-sm" aria-label="Log out" onClick={logOut}>
              <PowerIcon />
            </Button>
          </Hint>
        </div>
      </SidebarFooter>

      <LaterDialog open={settingsOpen}>
        <SettingsDialog
          open={settingsOpen}
          onOpenChange={setSettingsOpen}
          onSignOut={() => {
            setSettingsOpen(false);
            tryNavigate(signOutAndReload);
          }}
        />
      </LaterDialog>
      <LaterDialog open={renaming !== null}>
        <RenameAppointmentDialog
          appointmentId={renaming?.id ?? null}
          initialName={renaming?.name ?? ""}
          description={RENAME_DESCRIPTION}
          onClose={() => setRenaming(null)}
        />
      </LaterDialog>
      <LaterDialog open={deletingId !== null}>
        <ConfirmDialog
          open={deletingId !== null}
          title="Delete Appointment"
          description="Are you sure you want to delete this appointment? This action cannot be undone."
          confirmText="Delete"
          onCancel={() => setDeletingId(null)}
          onConfirm={confirmDelete}
        />
      </LaterDialog>
    </Sidebar>
  );
}
