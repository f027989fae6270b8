import { useEffect, useRef, useState, type ComponentType } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { toast } from "sonner";
import { hasReadyNote, useAppointment, useAppointmentNote } from "@/cloud/appointmentQueries";
import { fetchNoteText, regenerateAppointmentNote, saveAppointmentNote } from "@/cloud/endpoints";
import { queryKeys } from "@/cloud/queryKeys";
import type { DraftNavigationGuard } from "@/state/navigationGuard";
import { Button } from "@/ui/Button";
import { cn } from "@/ui/cn";
import { DiscardChangesDialog } from "@/ui/DiscardChangesDialog";
import {
  ActivityIcon,
  ArrowLeftIcon,
  CheckIcon,
  CircleAlertIcon,
  DocumentIcon,
  MicIcon,
  PencilIcon,
  RotateCcwIcon,
  ScrollIcon,
  Spinner,
} from "@/ui/Icons";
import { ScrollArea } from "@/ui/ScrollArea";
import { Skeleton } from "@/ui/Skeleton";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/ui/Tabs";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/Tooltip";
import { AudioTab } from "./AudioTab";
import { formatDetailStart } from "./dateFormat";
import { screenTitle } from "./format";
import { PerioTab, type RetryPerio } from "./PerioTab";
import { copyTextWhenReady, markdownToPlainText } from "./plainText";
import { DETAIL_RENAME_DESCRIPTION, RenameAppointmentDialog } from "./RenameAppointmentDialog";
import { SummaryTab } from "./SummaryTab";
import { TranscriptTab } from "./TranscriptTab";

export type DetailTab = "summary" | "transcript" | "audio" | "perio";

type PendingQuestion = { kind: "back" } | { kind: "tab"; tab: DetailTab } | { kind: "cancel-edit" };

const TABS: readonly { tab: DetailTab; label: string; icon: ComponentType<{ className?: string }> }[] = [
  { tab: "summary", label: "Summary", icon: DocumentIcon },
  { tab: "transcript", label: "Transcript", icon: ScrollIcon },
  { tab: "audio", label: "Audio", icon: MicIcon },
  { tab: "perio", label: "Perio", icon: ActivityIcon },
];

const COPIED_MS = 2000;

export interface AppointmentDetailViewProps {
  id: string;
  onBack: () => void;
  onRetryPerio: RetryPerio;
  onDraftNavigationGuardChange?: (guard: DraftNavigationGuard | null) => void;
}

export function AppointmentDetailView(props: AppointmentDetailViewProps) {
  // A new appointment starts the screen afresh: tab, editing, questions and dialogs.
  return <AppointmentDetail key={props.id} {...props} />;
}

function AppointmentDetail({ id, onBack, onRetryPerio, onDraftNavigationGuardChange }: AppointmentDetailViewProps) {
  const client = useQueryClient();
  const query = useAppointment(id);
  const appointment = query.data;
  const note = useAppointmentNote(id, appointment);
  const [tab, setTab] = useState<DetailTab>("summary");
  const [editing, setEditing] = useState(false);
  const [editedText, setEditedText] = useState("");
  const [saving, setSaving] = useState(false);
  const [copied, setCopied] = useState(false);
  const [regenerating, setRegenerating] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [question, setQuestion] = useState<PendingQuestion | null>(null);
  const copiedTimer = useRef<number | null>(null);

  useEffect(() => {
    if (editing && editedText === "" && note.data !== undefined) setEditedText(note.data);
  }, [editing, editedText, note.data]);
  useEffect(
    () => () => {
      if (copiedTimer.current !== null) window.clearTimeout(copiedTimer.current);
    },
    [],
  );

  const changed = editing && note.data !== undefined && editedText !== note.data;

  const guardChange = useRef(onDraftNavigationGuardChange);
  useEffect(() => {
    guardChange.current = onDraftNavigationGuardChange;
  });
  useEffect(() => {
    guardChange.current?.(
      changed
        ? {
            active: true,
            onDiscardDraft: () => {
              setQuestion(null);
              setEditing(false);
              setEditedText("");
            },
          }
        : null,
    );
  }, [changed]);
  useEffect(() => () => guardChange.current?.(null), []);

  function leaveEditing() {
    setEditing(false);
    setEditedText("");
  }

  function act(asked: PendingQuestion) {
    if (asked.kind === "back") onBack();
    else if (asked.kind === "tab") setTab(asked.tab);
  }

  function ask(asked: PendingQuestion) {
    if (changed) {
      setQuestion(asked);
      return;
    }
    if (asked.kind === "cancel-edit") leaveEditing();
    act(asked);
  }

  function discard() {
    const asked = question;
    setQuestion(null);
    leaveEditing();
    if (asked) act(asked);
  }

  async function copy() {
    if (!hasReadyNote(appointment)) return;
    try {
      const plain = appointment.noteFormat === "plain";
      await copyTextWhenReady(
        fetchNoteText(appointment.noteUrl).then((text) => (plain ? text : markdownToPlainText(text))),
      );
      setCopied(true);
      if (copiedTimer.current !== null) window.clearTimeout(copiedTimer.current);
      copiedTimer.current = window.setTimeout(() => setCopied(false), COPIED_MS);
      toast("Summary copied to clipboard");
    } catch {
      toast.error("Failed to copy summary");
    }
  }

  async function save() {
    if (saving) return;
    setSaving(true);
    const text = editedText;
    try {
      await saveAppointmentNote(id, text);
      client.setQueryData(queryKeys.appointmentNote(id), text);
      leaveEditing();
    } catch (failure) {
      console.error("Failed to save note:", failure);
      toast.error("Failed to save note");
    } finally {
      setSaving(false);
    }
  }

  async function regenerate() {
    if (regenerating) return;
    setRegenerating(true);
    try {
      await regenerateAppointmentNote(id);
      void client.invalidateQueries({ queryKey: queryKeys.appointments });
      void client.invalidateQueries({ queryKey: queryKeys.appointment(id) });
      void client.invalidateQueries({ queryKey: queryKeys.appointmentNote(id) });
      toast("Regenerating note...");
    } catch {
      toast.error("Failed to regenerate note");
    } finally {
      setRegenerating(false);
    }
  }

  const noteActions = tab === "summary" && hasReadyNote(appointment);
  let content;
  if (query.isError && !appointment) {
    content = (
      <div className="flex flex-col items-center gap-3 p-10 text-center">
        <CircleAlertIcon className="size-6 text-destructive" />
        <p className="text-sm text-foreground">Failed to load appointment</p>
        <Button variant="outline" size="sm" onClick={() => void query.refetch()}>
          Try again
        </Button>
      </div>
    );
  } else {
    content = (
      <div className="mx-auto flex w-full max-w-[56rem] flex-col gap-5 p-6">
        <div className="flex items-start justify-between gap-4">
          {appointment ? (
            <div className="flex min-w-0 items-center gap-2">
              <h1 data-part="title" className="truncate text-xl font-semibold text-foreground">
                {screenTitle(appointment.patientName)}
              </h1>
              <Button variant="ghost" size="icon-sm" aria-label="Rename appointment" onClick={() => setRenaming(true)}>
                <PencilIcon />
              </Button>
            </div>
          ) : (
            <Skeleton className="h-7 w-64" />
          )}
          {noteActions && !editing && (
            <div className="flex shrink-0 items-center gap-2">
              <Button variant="outline" size="sm" aria-label="Copy summary" onClick={() => void copy()}>
                {copied ? (
                  <>
                    <CheckIcon />
                    Copied
                  </>
                ) : (
                  "Copy"
                )}
              </Button>
              <Button variant="outline" size="sm" onClick={() => setEditing(true)}>
                <PencilIcon />
                Edit
              </Button>
              <Tooltip>
                <TooltipTrigger asChild>
                  <Button size="icon-sm" disabled={regenerating} onClick={() => void regenerate()}>
                    {regenerating ? <Spinner /> : <RotateCcwIcon />}
                    <span className="sr-only">Regenerate Note</span>
                  </Button>
                </TooltipTrigger>
                <TooltipContent>Regenerate Note</TooltipContent>
              </Tooltip>
            </div>
          )}
          {noteActions && editing && (
            <div className="flex shrink-0 items-center gap-2">
              <Button variant="outline" size="sm" disabled={saving} onClick={() => ask({ kind: "cancel-edit" })}>
                Cancel
              </Button>
              <Button size="sm" disabled={saving} onClick={() => void save()}>
                {saving && <Spinner />}
                Save
              </Button>
            </div>
          )}
        </div>
        <Tabs value={tab} onValueChange={(value) => value !== tab && ask({ kind: "tab", tab: value as DetailTab })}>
          <TabsList className="h-auto gap-2 bg-transparent p-0">
            {TABS.map(({ tab: value, label, icon: Icon }) => (
              <TabsTrigger
                key={value}
                value={value}
                className={cn(
                  "rounded-full border-stone-200 px-3 py-1.5",
                  "data-[state=active]:border-blue-300 data-[state=active]:bg-blue-50 data-[state=active]:text-blue-700 data-[state=active]:shadow-none",
                )}
              >
                <Icon className="size-4" />
                {label}
              </TabsTrigger>
            ))}
          </TabsList>
          <TabsContent value="summary" className="pt-3">
            <SummaryTab
              appointment={appointment}
              note={note}
              edit={{ editing, editedText, saving, onEditedTextChange: setEditedText }}
            />
          </TabsContent>
          <TabsContent value="transcript" className="pt-3">
            <TranscriptTab appointment={appointment} />
          </TabsContent>
          <TabsContent value="audio" className="pt-3">
            <AudioTab appointment={appointment} />
          </TabsContent>
          <TabsContent value="perio" className="pt-3">
            <PerioTab appointment={appointment} appointmentId={id} onRetryPerio={onRetryPerio} />
          </TabsContent>
        </Tabs>
      </div>
    );
  }

  return (
    <div data-screen="appointment-detail" className="flex h-full min-h-0 flex-col gap-3 p-3">
      <div data-toolbar-clear="" className="flex items-center justify-between gap-4">
        <Button variant="ghost" size="sm" aria-label="Back" onClick={() => ask({ kind: "back" })}>
          <ArrowLeftIcon />
          Back
        </Button>
        <span data-part="started-at" className="text-sm text-muted-foreground">
          {formatDetailStart(appointment?.startedAt)}
        </span>
      </div>
      <div className="min-h-0 flex-1 overflow-hidden rounded-xl bg-white">
        <ScrollArea className="h-full">{content}</ScrollArea>
      </div>

      <RenameAppointmentDialog
        appointmentId={renaming ? id : null}
        initialName={appointment?.patientName ?? ""}
        description={DETAIL_RENAME_DESCRIPTION}
        onClose={() => setRenaming(false)}
      />

      <DiscardChangesDialog
        open={question !== null}
        description="Your note has edits that have not been saved. If you continue, those changes will be lost."
        onKeep={() => setQuestion(null)}
        onDiscard={discard}
      />
    </div>
  );
}
