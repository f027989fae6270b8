// Sign-in by e-mail link: ask the relay for a session, listen on its socket, have the service
// mail a link for it, and wait on that socket until the link is used.

import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { createRelaySession } from "@/cloud/client";
import { LOGIN_FAILED, useSendLoginLink } from "@/cloud/auth";
import { relaySocketUrl } from "@/config";
import { useLinkSignIn } from "@/state/onboardingStatus";
import { Button } from "@/ui/Button";
import { Input } from "@/ui/Input";
import { Label } from "@/ui/Label";
import { MailIcon, Spinner } from "@/ui/Icons";
import { EMAIL_PATTERN } from "./emailAddress";

export function isValidEmail(address: string): boolean {
  return address.trim() !== "" && EMAIL_PATTERN.test(address);
}

export interface LoginStepProps {
  email?: string;
  onBack?: () => void;
  onNext: () => void;
}

export function LoginStep({ email: initialEmail = "", onNext }: LoginStepProps) {
  const [email, setEmail] = useState(initialEmail);
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [sentSessionId, setSentSessionId] = useState<string | null>(null);
  const sendLoginLink = useSendLoginLink();
  const login = useLinkSignIn();
  const { mutate: loginWithToken } = login;
  const onNextRef = useRef(onNext);
  useEffect(() => {
    onNextRef.current = onNext;
  });
  // The relay socket of the sign-in under way. It is open before the link is asked for, since
  // the link can be opened the moment it is mailed, before the page hears that it was sent, and
  // it is the one socket until the sent state ends: a message reaching a socket that is being
  // closed is lost. A socket no longer held here is ignored.
  const socketRef = useRef<WebSocket | null>(null);
  const closeSocket = useCallback(() => {
    const socket = socketRef.current;
    socketRef.current = null;
    socket?.close();
  }, []);
  useEffect(() => closeSocket, [closeSocket]);

  /** Opens the session's socket and resolves once it is open; rejects when it closes first. */
  function listen(sessionId: string): Promise<WebSocket> {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(relaySocketUrl(sessionId));
      socketRef.current = socket;
      socket.onopen = () => resolve(socket);
      socket.onclose = () => reject(new Error("The relay socket closed"));
      socket.onerror = (event) => console.error("WebSocket error", event);
      socket.onmessage = (event) => {
        if (socketRef.current !== socket) return;
        let message: { type?: unknown; token?: unknown };
        try {
          message = JSON.parse(String(event.data));
        } catch {
          console.error("Invalid WS message", event.data);
          return;
        }
        if (message?.type !== "auth:success" || typeof message.token !== "string" || !message.token) return;
        loginWithToken(message.token, {
          onSuccess: () => onNextRef.current(),
          // Back to the form, where the error shows; the sent state would keep it hidden.
          onError: (failure) => {
            closeSocket();
            setError(failure?.message || LOGIN_FAILED);
            setSentSessionId(null);
          },
        });
      };
    });
  }

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (sending) return;
    if (!isValidEmail(email)) {
      setError("Please enter a valid email address");
      return;
    }
    setError(null);
    setSending(true);
    try {
      let sessionId: string;
      let socket: WebSocket;
      try {
        sessionId = (await createRelaySession()).sessionId;
        // No link is mailed that nothing would hear being opened.
        socket = await listen(sessionId);
      } catch {
        closeSocket();
        setError("Failed to establish secure login session. Please try again.");
        return;
      }
      try {
        await sendLoginLink.mutateAsync({ email, relaySessionId: sessionId });
        // Unless the step was left, or the link was used and its sign-in refused, meanwhile.
        if (socketRef.current === socket) setSentSessionId(sessionId);
      } catch {
        if (socketRef.current === socket) closeSocket();
        setError("Failed to send login link. Please try again.");
      }
    } finally {
      setSending(false);
    }
  }

  function chooseAnotherAddress() {
    closeSocket();
    setSentSessionId(null);
  }

  return (
    <div data-screen="login" className="flex flex-col gap-6">
      <div className="flex flex-col items-center gap-3 text-center">
        <div className="flex size-12 items-center justify-center rounded-full bg-blue-500 text-white">
          <MailIcon className="size-6" />
        </div>
        <h1 className="text-2xl font-semibold text-foreground">Log in to Kelm</h1>
        <p className="text-sm text-muted-foreground">
          We'll send a login link to your email. Click it to securely sign in — no password needed.
        </p>
      </div>
      {sentSessionId ? (
        <div data-state="sent" className="flex flex-col items-center gap-3 text-center">
          <p className="text-sm text-foreground">
            Login link sent to <strong className="font-semibold">{email}</strong>
          </p>
          <p className="text-sm text-muted-foreground">
            Click the magical login link in your email. As soon as you tap it, your desktop will securely log in
            automatically.
          </p>
          <Button variant="link" onClick={chooseAnotherAddress}>
            Use a different email
          </Button>
        </div>
      ) : (
        <form data-state="form" noValidate onSubmit={submit} className="flex flex-col gap-3">
          <Label htmlFor="login-email">Email</Label>
          <Input
            id="login-email"
            type="email"
            autoComplete="email"
            placeholder="Enter your email address"
            value={email}
            aria-invalid={error ? true : undefined}
            onChange={(event) => {
              setEmail(event.target.value);
              setError(null);
            }}
          />
          {error && (
            <p role="alert" className="text-sm text-destructive">
              {error}
            </p>
          )}
          <Button type="submit" className="w-full" disabled={sending}>
            {sending ? (
              <>
                <Spinner />
                Sending link...
              </>
            ) : (
              "Send login link"
            )}
          </Button>
        </form>
      )}
    </div>
  );
}
