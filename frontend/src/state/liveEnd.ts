// An appointment's end as the session screen hands it over: its recording uploaded, then the
// appointment ended with the recording's length, even when the upload failed. What fails is tried
// again by itself, as a leftover is, from the recording in memory (the kept folder may hold only
// part of it); the end is sent once, and a later try uploads alone.

import { toast } from "sonner";
import { queryClient } from "@/cloud/client";
import { appointmentAudioExtension, endAppointment, getAudioUploadUrl, uploadToPresignedUrl } from "@/cloud/endpoints";
import { queryKeys } from "@/cloud/queryKeys";
import { errorText } from "@/errors";
import { keptRecording, RetryRounds } from "./keptRecordings";
import { endSent, sendingStep, waitsUnsent } from "./sendingAppointments";

export interface LiveEndInput {
  appointmentId: string;
  transcript: string;
  noteTemplateId: string | null;
  durationSec: number | null;
  audio: { blob: Blob; type: string } | null;
}

const BY_ITSELF = " Kelm tries again by itself.";

export class LiveEnd {
  private stored: boolean;
  private ended = false;
  private tried = false;
  private readonly rounds = new RetryRounds(() => this.attempt());

  constructor(
    private readonly input: LiveEndInput,
    private readonly over: () => void,
  ) {
    this.stored = input.audio === null;
    if (this.stored) keptRecording(input.appointmentId)?.done("uploaded");
  }

  start(): Promise<void> {
    return this.rounds.start();
  }

  stop(): void {
    this.rounds.stop();
    waitsUnsent(this.input.appointmentId, null);
  }

  retryNow = (): Promise<void> => this.rounds.retryNow();

  /** A failure that lost nothing yet: it stays on screen with "Try again" until it is dealt with. */
  private offerRetry(id: string, failure: unknown, description: string): string {
    const reason = errorText(failure);
    const again = this.rounds.waitsLeft ? BY_ITSELF : "";
    toast.error(reason, {
      id,
      description: `${description}${again}`,
      duration: Infinity,
      action: { label: "Try again", onClick: () => void this.retryNow() },
    });
    return reason;
  }

  private async attempt(): Promise<boolean> {
    const { appointmentId, audio } = this.input;
    const again = this.tried;
    this.tried = true;
    let unsent: string | null = null;
    if (!this.stored && audio) {
      sendingStep(appointmentId, "recording", this.ended);
      const id = `recording-${appointmentId}`;
      try {
        const address = await getAudioUploadUrl(appointmentId, appointmentAudioExtension(audio.type), audio.type);
        await uploadToPresignedUrl(address.url, audio.blob, address.contentType);
        this.stored = true;
        keptRecording(appointmentId)?.done("uploaded");
        if (again) toast.success("The appointment's recording was uploaded.", { id });
      } catch (failure) {
        console.error("Background audio upload failed:", errorText(failure));
        unsent = this.offerRetry(id, failure, "The appointment's recording was not uploaded yet.");
      }
    }
    if (!this.ended) {
      sendingStep(appointmentId, "end");
      const id = `end-${appointmentId}`;
      const { transcript, noteTemplateId, durationSec } = this.input;
      try {
        await endAppointment(appointmentId, transcript, noteTemplateId, durationSec);
        this.ended = true;
        endSent(appointmentId);
        keptRecording(appointmentId)?.done("ended");
        void queryClient.invalidateQueries({ queryKey: queryKeys.appointments });
        if (again) toast.dismiss(id);
      } catch (failure) {
        console.error("Background endAppointment failed:", errorText(failure));
        const reason = this.offerRetry(id, failure, "The appointment's transcript was not saved yet.");
        unsent ??= reason;
      }
    }
    sendingStep(appointmentId, null);
    if (this.stored && this.ended) {
      waitsUnsent(appointmentId, null);
      this.rounds.stop();
      this.over();
      return false;
    }
    waitsUnsent(appointmentId, unsent, this.retryNow);
    return true;
  }
}
