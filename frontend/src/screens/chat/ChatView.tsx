// The conversation on screen with the composer under it.

import { useEffect, useRef } from "react";
import type { AppState } from "@/state/appState";
import type { ComposerSubmission } from "@/state/requests";
import { Button } from "@/ui/Button";
import { RotateCcwIcon } from "@/ui/Icons";
import { ChatComposer } from "./ChatComposer";
import { AgentAvatar, MessageBubble } from "./MessageBubble";
import { PromptOptions } from "./PromptOptions";
import { ThinkingMessage } from "./ThinkingMessage";
import "./chat.css";

export interface ChatViewProps {
  state: AppState;
  onSubmit(submission: string | ComposerSubmission): Promise<void> | void;
  onRespondToPrompt(text: string): Promise<void> | void;
  onProvideVariable(text: string): Promise<void> | void;
  onReset(): void;
}

function composerPlaceholder(status: AppState["status"]): string {
  if (status === "awaiting_input") return "Type your response...";
  if (status === "need_variables") return "Type your answer...";
  return "Ask anything...";
}

export function ChatView({ state, onSubmit, onRespondToPrompt, onProvideVariable, onReset }: ChatViewProps) {
  const { messages, status, conversationId } = state;
  const end = useRef<HTMLDivElement>(null);

  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [messages]);

  const route = async (submission: string | ComposerSubmission) => {
    const text = (typeof submission === "string" ? submission : submission.text).trim();
    if (typeof submission === "string") {
      if (!text) return;
    } else if (!text && !(submission.inputKind === "voice" && submission.audioBlob && submission.audioBlob.size > 0)) {
      return;
    }
    if (status === "need_variables") return onProvideVariable(text);
    if (status === "awaiting_input") return onRespondToPrompt(text);
    return onSubmit(submission);
  };

  return (
    <div className="flex h-full min-h-0 flex-col" data-screen="chat">
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex w-full max-w-[56rem] flex-col gap-4 px-4 py-6">
          {messages.map((message) =>
            message.role === "thinking" ? (
              <ThinkingMessage
                key={message.id}
                lines={message.thinkingLines}
                isActive={message.isThinkingActive}
                startTime={message.timestamp}
              />
            ) : (
              <div key={message.id} className="flex flex-col gap-2">
                <MessageBubble
                  role={message.role}
                  content={message.content}
                  timestamp={message.timestamp}
                  inputKind={message.inputKind}
                  audioS3Key={message.audioS3Key}
                  conversationId={conversationId}
                  messageId={message.id}
                />
                {status === "awaiting_input" && (message.promptOptions?.length ?? 0) > 0 && (
                  <div className="pl-8">
                    <PromptOptions
                      options={message.promptOptions ?? []}
                      onSelect={(option) => void onRespondToPrompt(option)}
                    />
                  </div>
                )}
              </div>
            ),
          )}
          {status === "thinking" && messages.length === 1 && (
            <div className="flex items-center gap-2" data-waiting="">
              <AgentAvatar />
              <span className="flex items-center gap-1">
                {[0, 150, 300].map((delay) => (
                  <span
                    key={delay}
                    className="chat-dot size-2 rounded-full bg-muted-foreground"
                    style={{ animationDelay: `${delay}ms` }}
                  />
                ))}
              </span>
            </div>
          )}
          {(status === "complete" || status === "error") && (
            <Button variant="outline" className="self-center" onClick={onReset}>
              <RotateCcwIcon />
              New Chat
            </Button>
          )}
          <div ref={end} />
        </div>
      </div>
      <div className="mx-auto w-full max-w-[42rem] px-4 pb-4">
        <ChatComposer
          onSubmit={route}
          disabled={status === "executing" || status === "thinking"}
          placeholder={composerPlaceholder(status)}
          captureVoice={status !== "need_variables" && status !== "awaiting_input"}
        />
      </div>
    </div>
  );
}
