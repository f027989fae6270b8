// A stored voice message as a playable clip with a seekable waveform.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent } from "react";
import { resolveMessageAudioUrl } from "@/cloud/chat";
import { PauseIcon, PlayIcon, Spinner } from "@/ui/Icons";
import { clipBarCount, formatClipTime, waveformHeights } from "./voiceClip";

export interface VoiceMessageBubbleProps {
  conversationId: string;
  messageId: string;
  audioS3Key?: string | null;
}

// Every clip of the page: starting one pauses the others.
const playingClips = new Set<HTMLAudioElement>();

function pauseOthers(self: HTMLAudioElement): void {
  for (const other of playingClips) if (other !== self && !other.paused) other.pause();
}

const PROBE_TIME = 1e101;

export function VoiceMessageBubble({ conversationId, messageId, audioS3Key }: VoiceMessageBubbleProps) {
  const [src, setSrc] = useState<string | null>(null);
  const [playing, setPlaying] = useState(false);
  const [loading, setLoading] = useState(false);
  const [duration, setDuration] = useState(0);
  const [position, setPosition] = useState(0);
  const [bars, setBars] = useState(48);
  const audioRef = useRef<HTMLAudioElement>(null);
  const waveRef = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const probing = useRef(false);

  useEffect(() => {
    let gone = false;
    setSrc(null);
    resolveMessageAudioUrl(conversationId, messageId, audioS3Key).then(
      (url) => {
        if (!gone) setSrc(url);
      },
      (failure) => {
        if (!gone) console.error("[VoiceMessageBubble] failed to resolve audio src", failure);
      },
    );
    return () => {
      gone = true;
    };
  }, [conversationId, messageId, audioS3Key]);

  useLayoutEffect(() => {
    const wave = waveRef.current;
    if (!wave) return;
    const measure = () => setBars(clipBarCount(wave.getBoundingClientRect().width));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(wave);
    return () => observer.disconnect();
  }, []);

  useEffect(
    () => () => {
      const audio = audioRef.current;
      if (audio) playingClips.delete(audio);
    },
    [],
  );

  useEffect(() => {
    if (!playing) return;
    let frame = 0;
    const follow = () => {
      const audio = audioRef.current;
      if (audio && !dragging.current) setPosition(audio.currentTime);
      frame = requestAnimationFrame(follow);
    };
    frame = requestAnimationFrame(follow);
    return () => cancelAnimationFrame(frame);
  }, [playing]);

  const heights = useMemo(() => waveformHeights(messageId, bars), [messageId, bars]);

  const onDurationKnown = () => {
    const audio = audioRef.current;
    if (!audio) return;
    const found = audio.duration;
    if (Number.isFinite(found) && found > 0) {
      setDuration(found);
      if (probing.current) {
        probing.current = false;
        audio.currentTime = 0;
        setPosition(0);
      }
    } else if (!probing.current) {
      // Recordings without a duration in their header: seeking far makes the browser find the end.
      probing.current = true;
      audio.currentTime = PROBE_TIME;
    }
  };

  const toggle = async () => {
    const audio = audioRef.current;
    if (!audio || !src) return;
    if (playing) {
      audio.pause();
      return;
    }
    if (duration > 0 && audio.currentTime >= duration - 0.05) audio.currentTime = 0;
    playingClips.add(audio);
    pauseOthers(audio);
    if (audio.readyState < HTMLMediaElement.HAVE_FUTURE_DATA) setLoading(true);
    try {
      await audio.play();
    } catch {
      setLoading(false);
    }
  };

  const seekTo = (clientX: number) => {
    const audio = audioRef.current;
    const wave = waveRef.current;
    if (!audio || !wave || duration <= 0) return;
    const box = wave.getBoundingClientRect();
    const fraction = Math.min(1, Math.max(0, (clientX - box.left - 6) / Math.max(1, box.width - 12)));
    audio.currentTime = fraction * duration;
    setPosition(fraction * duration);
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (duration <= 0) return;
    dragging.current = true;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    seekTo(event.clientX);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (dragging.current) seekTo(event.clientX);
  };
  const endDrag = () => {
    dragging.current = false;
  };

  const played = duration > 0 ? Math.min(1, position / duration) : 0;
  const label = loading ? "Loading" : playing ? "Pause" : "Play";

  return (
    <div className="flex w-64 max-w-full flex-col gap-1" data-voice-clip="">
      <div className="flex items-center gap-2">
        <button
          type="button"
          aria-label={label}
          disabled={!src}
          onClick={() => void toggle()}
          className="flex size-6 shrink-0 items-center justify-center rounded-full bg-foreground text-background disabled:opacity-50"
        >
          {loading ? (
            <Spinner className="size-3" />
          ) : playing ? (
            <PauseIcon className="size-3" />
          ) : (
            <PlayIcon className="size-3" />
          )}
        </button>
        <div
          ref={waveRef}
          role="slider"
          tabIndex={0}
          aria-label="Audio position"
          aria-valuemin={0}
          aria-valuemax={duration > 0 ? Math.round(duration * 1000) : 100}
          aria-valuenow={Math.round(position * 1000)}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={endDrag}
          onPointerCancel={endDrag}
          className="relative h-8 min-w-0 flex-1 cursor-pointer touch-none px-1.5"
        >
          <div className="flex h-full items-center gap-[3px] overflow-hidden opacity-55">
            {heights.map((height, index) => (
              <span key={index} className="w-0.5 shrink-0 rounded-full bg-gray-400" style={{ height }} />
            ))}
          </div>
          <div
            className="pointer-events-none absolute inset-y-0 left-1.5 flex items-center gap-[3px] overflow-hidden"
            style={{ width: `calc((100% - 12px) * ${played})` }}
          >
            {heights.map((height, index) => (
              <span key={index} className="w-0.5 shrink-0 rounded-full bg-gray-800" style={{ height }} />
            ))}
          </div>
          <span
            className="pointer-events-none absolute top-1/2 size-3 -translate-y-1/2 rounded-full bg-sky-500 ring-2 ring-white"
            style={{ left: `calc(6px + (100% - 12px) * ${played} - 6px)` }}
          />
        </div>
      </div>
      <span className="pl-8 text-xs text-muted-foreground" data-clip-time="">
        {formatClipTime(playing ? position : duration)}
      </span>
      {src && (
        <audio
          ref={audioRef}
          src={src}
          preload="metadata"
          onLoadedMetadata={onDurationKnown}
          onDurationChange={onDurationKnown}
          onPlaying={(event) => {
            setPlaying(true);
            setLoading(false);
            pauseOthers(event.currentTarget);
          }}
          onWaiting={() => setLoading(true)}
          onCanPlay={() => setLoading(false)}
          onPause={() => setPlaying(false)}
          onEnded={(event) => {
            setPlaying(false);
            event.currentTarget.currentTime = 0;
            setPosition(0);
          }}
        />
      )}
    </div>
  );
}
