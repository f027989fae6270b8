// The dialog that offers the phone as the microphone: its QR code, or a spinner while
// the session is made. Each opening makes at most one session, and one more each time
// the session runs out while it is open.

import { useEffect, useRef, useState } from "react";
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/ui/Dialog";
import { Spinner, XIcon } from "@/ui/Icons";
import { QrCodeView } from "@/ui/QrCode";

export interface PhoneMicDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  sessionUrl: string | null;
  isPhoneConnected: boolean;
  onCreateSession(): Promise<void> | void;
  onEndSession(): void;
  /** Why the phone is offered: no microphone was found, or the user asked for the phone. */
  reason: PhoneMicReason;
}

export type PhoneMicReason = "no-microphone" | "asked";

const REASON_TEXT: Record<PhoneMicReason, string> = {
  "no-microphone": "Your desktop doesn't have a microphone. Scan to continue speaking to Kelm.",
  asked: "Speak into your phone instead of this computer's microphone. Scan to continue speaking to Kelm.",
};

const STEPS = [
  ["1.", "Open camera on your phone"],
  ["2.", "Scan the QR code"],
  ["3.", "Start speaking — it will appear here in real-time"],
] as const;

export function PhoneMicDialog({
  open,
  onOpenChange,
  sessionUrl,
  isPhoneConnected,
  onCreateSession,
  onEndSession,
  reason,
}: PhoneMicDialogProps) {
  const [failed, setFailed] = useState(false);
  const askedThisOpening = useRef(false);
  const create = useRef(onCreateSession);
  create.current = onCreateSession;

  const hadSession = useRef(false);

  useEffect(() => {
    if (!open) {
      askedThisOpening.current = false;
      hadSession.current = false;
      return;
    }
    // A session that ran out while the dialog is open (its address is gone) is replaced.
    if (sessionUrl) hadSession.current = true;
    else if (hadSession.current) {
      hadSession.current = false;
      askedThisOpening.current = false;
    }
    if (sessionUrl || isPhoneConnected || askedThisOpening.current) return;
    askedThisOpening.current = true;
    setFailed(false);
    Promise.resolve()
      .then(() => create.current())
      .catch(() => setFailed(true));
  }, [open, sessionUrl, isPhoneConnected]);

  const close = (next: boolean) => {
    if (next) return;
    onEndSession();
    onOpenChange(false);
  };

  return (
    <Dialog open={open && !isPhoneConnected} onOpenChange={close}>
      <DialogContent
        data-slot="phone-mic-dialog"
        showCloseButton={false}
        className="max-w-[560px] sm:max-w-[560px]"
        onOpenAutoFocus={(event) => event.preventDefault()}
      >
        <div className="flex flex-col gap-6 sm:flex-row sm:items-center">
          <div className="flex flex-1 flex-col gap-4">
            <DialogHeader>
              <DialogTitle>Use your phone's microphone</DialogTitle>
              <DialogDescription>{REASON_TEXT[reason]}</DialogDescription>
            </DialogHeader>
            <ol className="flex flex-col gap-2 text-sm">
              {STEPS.map(([number, text]) => (
                <li key={number} className="flex gap-2">
                  <span className="font-semibold">{number}</span>
                  <span>{text}</span>
                </li>
              ))}
            </ol>
          </div>
          <div
            data-slot="phone-qr-area"
            className="flex size-[240px] shrink-0 items-center justify-center self-center rounded-lg bg-neutral-100"
          >
            {sessionUrl ? (
              <QrCodeView data={sessionUrl} size={240} />
            ) : failed ? (
              <span className="text-sm text-muted-foreground">Failed to create session</span>
            ) : (
              <Spinner />
            )}
          </div>
        </div>
        <DialogPrimitive.Close className="absolute -top-3 -right-3 hidden size-8 items-center justify-center rounded-full border bg-background shadow sm:flex">
          <XIcon />
          <span className="sr-only">Close</span>
        </DialogPrimitive.Close>
      </DialogContent>
    </Dialog>
  );
}
