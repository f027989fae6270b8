// The recording's player. The recording is fetched and played from its own bytes, an MP4 of
// WebKitGTK's recorder with its length written into its header (see mp4Duration.ts). Chromium's
// recorder writes WebM without a duration, so a file whose metadata has none is probed: seek far
// past the end, take the duration the element then knows, and seek back to the start before
// showing any position. Where the recording cannot be fetched the element gets its address.

import { useEffect, useRef, useState } from "react";
import { Button } from "@/ui/Button";
import { PauseIcon, PlayIcon, RotateCcwIcon, RotateCwIcon } from "@/ui/Icons";
import { withMp4Duration } from "@/speech/mp4Duration";
import { formatPlayerTime } from "./format";

export type DurationPhase = "pending" | "probing-end" | "resetting" | "ready";

const PROBE_POSITION = 1e101;
const SKIP_SECONDS = 10;

function usable(duration: number): boolean {
  return Number.isFinite(duration) && duration > 0;
}

/** An object address of the fetched recording (its length written in), or `src` itself. */
async function playableAddress(src: string): Promise<string> {
  try {
    const response = await fetch(src);
    if (!response.ok) return src;
    const bytes = new Uint8Array(await response.arrayBuffer());
    const type = response.headers.get("content-type") ?? "";
    return URL.createObjectURL(new Blob([(withMp4Duration(bytes) ?? bytes) as BlobPart], { type }));
  } catch {
    return src;
  }
}

export function AudioPlayer({ src }: { src: string | null | undefined }) {
  const audio = useRef<HTMLAudioElement>(null);
  const phase = useRef<DurationPhase>("pending");
  const [duration, setDuration] = useState<number | null>(null);
  const [position, setPosition] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [ready, setReady] = useState(false);
  const [playable, setPlayable] = useState<string | null>(null);

  useEffect(() => {
    phase.current = "pending";
    setDuration(null);
    setPosition(0);
    setPlaying(false);
    setReady(false);
    setPlayable(null);
    if (!src) return;
    let current = true;
    let made: string | null = null;
    void playableAddress(src).then((address) => {
      if (address !== src) made = address;
      if (current) setPlayable(address);
      else if (made) URL.revokeObjectURL(made);
    });
    return () => {
      current = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [src]);

  if (!src) {
    return (
      <div
        data-slot="audio-player"
        data-state="empty"
        className="flex flex-col items-center gap-1 rounded-xl border border-dashed p-8 text-center"
      >
        <p className="text-sm font-medium text-foreground">Audio not available yet.</p>
        <p className="text-sm text-muted-foreground">It will appear here once the recording is processed.</p>
      </div>
    );
  }

  function becomeReady(at: number) {
    phase.current = "ready";
    setReady(true);
    setPosition(at);
  }

  function onLoadedMetadata() {
    const element = audio.current;
    if (!element) return;
    if (usable(element.duration)) {
      setDuration(element.duration);
      becomeReady(element.currentTime);
      return;
    }
    phase.current = "probing-end";
    element.currentTime = PROBE_POSITION;
  }

  function onDurationChange() {
    const element = audio.current;
    if (!element || phase.current !== "probing-end" || !usable(element.duration)) return;
    setDuration(element.duration);
    phase.current = "resetting";
    try {
      element.currentTime = 0;
    } catch {
      becomeReady(0);
    }
  }

  function onSeeked() {
    const element = audio.current;
    if (!element) return;
    if (phase.current === "resetting") {
      becomeReady(0);
      return;
    }
    if (phase.current === "probing-end") {
      onDurationChange();
      return;
    }
    if (phase.current === "ready") setPosition(element.currentTime);
  }

  function onTimeUpdate() {
    const element = audio.current;
    if (element && phase.current === "ready") setPosition(element.currentTime);
  }

  function seek(to: number) {
    const element = audio.current;
    if (!element || duration === null) return;
    const target = Math.min(Math.max(to, 0), duration);
    element.currentTime = target;
    setPosition(target);
  }

  async function togglePlay() {
    const element = audio.current;
    if (!element) return;
    if (element.paused) {
      try {
        await element.play();
        setPlaying(true);
      } catch {
        setPlaying(false);
      }
    } else {
      element.pause();
      setPlaying(false);
    }
  }

  const known = ready && duration !== null;
  const fill = known && duration ? Math.min(100, (position / duration) * 100) : 0;
  return (
    <div
      data-slot="audio-player"
      data-state={known ? "ready" : "probing"}
      className="flex flex-col gap-3 rounded-xl bg-stone-900 p-5 text-white"
    >
      <audio
        ref={audio}
        src={playable ?? undefined}
        preload="auto"
        className="hidden"
        onLoadedMetadata={onLoadedMetadata}
        onDurationChange={onDurationChange}
        onSeeked={onSeeked}
        onTimeUpdate={onTimeUpdate}
        onEnded={() => setPlaying(false)}
        onPause={() => setPlaying(false)}
      />
      <div className="relative h-2">
        <div className="absolute inset-0 overflow-hidden rounded-full bg-white/20">
          <div data-part="fill" className="h-full bg-white" style={{ width: `${fill}%` }} />
        </div>
        <input
          type="range"
          aria-label="Seek"
          min={0}
          max={known ? duration : 1}
          step={0.1}
          value={known ? position : 0}
          disabled={!known}
          onChange={(event) => seek(Number(event.target.value))}
          className="absolute inset-0 h-full w-full cursor-pointer opacity-0 disabled:cursor-default"
        />
      </div>
      <div className="flex justify-between text-xs text-white/70 tabular-nums">
        <span data-part="position">{formatPlayerTime(position)}</span>
        <span data-part="duration">{known ? formatPlayerTime(duration) : "--:--"}</span>
      </div>
      <div className="flex items-center justify-center gap-4">
        <Button
          variant="ghost"
          size="icon"
          aria-label="Back 10 seconds"
          className="rounded-full text-white hover:bg-white/10 hover:text-white"
          onClick={() => seek(position - SKIP_SECONDS)}
        >
          <RotateCcwIcon />
        </Button>
        <Button
          size="icon-lg"
          aria-label={playing ? "Pause" : "Play"}
          disabled={!known}
          className="rounded-full"
          onClick={() => void togglePlay()}
        >
          {playing ? <PauseIcon /> : <PlayIcon />}
        </Button>
        <Button
          variant="ghost"
          size="icon"
          aria-label="Forward 10 seconds"
          className="rounded-full text-white hover:bg-white/10 hover:text-white"
          onClick={() => seek(position + SKIP_SECONDS)}
        >
          <RotateCwIcon />
        </Button>
      </div>
    </div>
  );
}
