import type { ChatRole, InputKind } from "@/cloud/chat";
import { Markdown } from "@/ui/Markdown";
import { pictures } from "@/ui/pictures";
import { cn } from "@/ui/cn";
import { VoiceMessageBubble } from "./VoiceMessageBubble";

export interface MessageBubbleProps {
  role: ChatRole;
  content: string;
  timestamp?: Date | null;
  inputKind?: InputKind;
  audioS3Key?: string | null;
  conversationId?: string | null;
  messageId?: string;
}

export function AgentAvatar() {
  return <img src={pictures.emblem} alt="Agent" className="size-6 shrink-0" />;
}

function timeOf(timestamp: Date | null | undefined): string | null {
  if (!timestamp || Number.isNaN(timestamp.getTime())) return null;
  return timestamp.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}

const ASSISTANT_MARKDOWN = cn(
  "text-sm [&_p]:my-1 [&_p:first-child]:mt-0 [&_p:last-child]:mb-0",
  "[&_ol]:list-outside [&_ol]:list-decimal [&_ol]:pl-6 [&_ul]:list-outside [&_ul]:list-disc [&_ul]:pl-6",
  "[&_strong]:font-semibold [&_h2]:text-sm [&_h2]:font-semibold [&_h3]:text-sm [&_h3]:font-semibold",
  "[&_table]:text-xs [&_td]:border [&_td]:px-1 [&_th]:border [&_th]:px-1",
  "[&_:not(pre)>code]:rounded [&_:not(pre)>code]:bg-muted [&_:not(pre)>code]:px-1",
);

export function MessageBubble({
  role,
  content,
  timestamp,
  inputKind,
  audioS3Key,
  conversationId,
  messageId,
}: MessageBubbleProps) {
  const time = timeOf(timestamp);
  if (role === "user") {
    const clip = inputKind === "voice" && audioS3Key && conversationId && messageId;
    return (
      <div className="chat-fade-in flex flex-col items-end gap-1" data-message="user">
        <div className="flex max-w-[80%] flex-col gap-2 rounded-2xl bg-card px-4 py-2 text-sm shadow-xs">
          {clip && <VoiceMessageBubble conversationId={conversationId} messageId={messageId} audioS3Key={audioS3Key} />}
          <span className="whitespace-pre-wrap">{content}</span>
        </div>
        {time && <span className="text-xs text-muted-foreground">{time}</span>}
      </div>
    );
  }
  return (
    <div className="chat-fade-in flex flex-col gap-1" data-message="assistant">
      <div className="flex items-start gap-2">
        <AgentAvatar />
        <div className={ASSISTANT_MARKDOWN}>
          <Markdown>{content}</Markdown>
        </div>
      </div>
      {time && <span className="pl-8 text-xs text-muted-foreground">{time}</span>}
    </div>
  );
}
