import { useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { greetingForHour } from "@/screens/appointments/format";
import { Button } from "@/ui/Button";
import { pictures } from "@/ui/pictures";

export function HomeScreen({ onStartAppointment }: { onStartAppointment: () => Promise<unknown> | void }) {
  const [greeting] = useState(() => greetingForHour(new Date().getHours()));
  // The button sits inside the card: one press of either is one start, and presses
  // while a start is under way are ignored.
  const starting = useRef(false);

  async function start(event: MouseEvent | KeyboardEvent) {
    event.stopPropagation();
    if (starting.current) return;
    starting.current = true;
    try {
      await onStartAppointment();
    } finally {
      starting.current = false;
    }
  }

  return (
    <div data-screen="home" className="flex h-full min-h-svh items-center justify-center p-6">
      <div className="flex w-full max-w-[48rem] flex-col items-center gap-3 text-center">
        <img src={pictures.emblem} alt="Agent" className="size-14" />
        <p className="text-lg text-muted-foreground">{greeting}</p>
        <h1 className="text-2xl font-semibold text-foreground">Ready for your next patient?</h1>
        <div
          role="button"
          tabIndex={0}
          data-part="start-card"
          onClick={(event) => void start(event)}
          onKeyDown={(event) => {
            if (event.key === "Enter" || event.key === " ") {
              event.preventDefault();
              void start(event);
            }
          }}
          className="mt-6 flex min-h-[162px] w-full max-w-[240px] cursor-pointer flex-col items-start gap-2 rounded-xl border bg-white p-4 text-left transition-shadow hover:shadow-md"
        >
          <img src={pictures.star} alt="" className="size-6" />
          <span className="text-sm font-semibold text-foreground">Appointment Notetaking</span>
          <span className="text-xs text-muted-foreground">
            Record and auto-generate clinical notes for your appointment.
          </span>
          <Button size="sm" className="mt-auto rounded-full" onClick={(event) => void start(event)}>
            Start Appointment
          </Button>
        </div>
      </div>
    </div>
  );
}
