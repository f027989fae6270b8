// The live session screen with a scripted capture and template list.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFetch, installHost, json } from "./fakes";
import {
  AppointmentSessionView,
  captionOf,
  perioButtonLabel,
  type AppointmentSessionViewProps,
} from "@/screens/session/AppointmentSessionView";
import type { SpeechDeps } from "@/speech/speechCapture";

afterEach(() => vi.restoreAllMocks());

describe("caption", () => {
  const long = `Intro. ${"x".repeat(200)}`;
  it.each([
    ["", ""],
    ["upper right one", "upper right one"],
    ["First sentence. Second one", "Second one"],
    ["Is it? Yes! And then", "And then"],
    ["All done. ", ""],
    ["version 2.5 is out", "version 2.5 is out"],
    [long, `...${"x".repeat(150)}`],
  ])("%j shows %j", (text, caption) => {
    expect(captionOf(text)).toBe(caption);
  });
});

describe("perio button", () => {
  it.each([
    ["parsing", "filling", false, "Filling in Exact..."],
    ["parsing", "storing", false, "Storing data..."],
    ["parsing", "analyzing", false, "Analyzing..."],
    ["parsing", "sending", false, "Processing..."],
    ["idle", "idle", true, "End Perio Charting"],
    ["ready", "done", true, "End Perio Charting"],
    ["ready", "done", false, "Restart Perio Mode"],
    ["failed", "failed", false, "Start Perio Mode"],
    ["idle", "idle", false, "Start Perio Mode"],
  ] as const)("%s / %s / perio on %s reads %s", (status, phase, on, label) => {
    expect(perioButtonLabel(status, phase, on)).toBe(label);
  });
});

function scriptedCapture() {
  const asked: string[] = [];
  const deps: SpeechDeps = {
    getKey: async () => "key",
    openSocket: () => {
      asked.push("socket");
      return new EventTarget() as unknown as WebSocket;
    },
    now: () => 0,
    emitCost: () => undefined,
    mediaDevices: () =>
      ({
        enumerateDevices: async () => {
          asked.push("devices");
          return [{ kind: "audioinput" }];
        },
        getUserMedia: async () => ({ getTracks: () => [], getAudioTracks: () => [] }),
      }) as unknown as MediaDevices,
    createAudioContext: () =>
      ({
        createAnalyser: () => ({ fftSize: 256, getByteTimeDomainData: () => undefined }),
        createMediaStreamSource: () => ({ connect() {} }),
        close: async () => undefined,
      }) as unknown as AudioContext,
    createRecorder: () =>
      Object.assign(new EventTarget(), { state: "inactive", start() {} }) as unknown as MediaRecorder,
    pickMimeType: () => "audio/webm",
    streamUrl: () => "wss://speech.test/v1/listen",
    setInterval: () => 0,
    clearInterval: () => undefined,
    setTimeout: () => 0,
    clearTimeout: () => undefined,
  };
  return { deps, asked };
}

async function open(templates: unknown[], props: Partial<AppointmentSessionViewProps> = {}) {
  localStorage.setItem("kelm_access_token", "tok");
  installHost(() => undefined);
  installFetch(() => json(200, { items: templates }));
  const capture = scriptedCapture();
  const calls: string[] = [];
  render(
    <AppointmentSessionView
      appointmentId="a1"
      isRecording
      onToggleRecording={() => calls.push("toggle")}
      onEndAppointment={() => calls.push("end")}
      onCancelAppointment={() => calls.push("cancel")}
      onProcessPerio={() => calls.push("perio")}
      onTranscriptUpdate={() => undefined}
      perioStatus="idle"
      perioPhase="idle"
      perioError={null}
      speechDeps={capture.deps}
      {...props}
    />,
  );
  await act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
  return { calls, asked: capture.asked };
}

const templates = [
  { id: "t1", name: "Check-up", body: "", isDefault: false },
  { id: "t2", name: "Perio review", body: "", isDefault: true },
];

describe("the last dictation's line", () => {
  it.each([
    [
      "the chart saved",
      { perioStatus: "ready", perioPhase: "done", perioSaved: "Saved in EXACT: 42 readings on 14 teeth." },
      "Saved in EXACT: 42 readings on 14 teeth.",
      "Restart Perio Mode",
    ],
    [
      "nothing recorded",
      { perioStatus: "failed", perioPhase: "failed", perioError: "Nothing recorded yet" },
      "Nothing recorded yet",
      "Start Perio Mode",
    ],
  ] as const)("stays until a new perio dictation starts: %s", async (_name, perio, line, button) => {
    await open(templates, perio);
    await act(async () => {
      fireEvent.click(screen.getByText("Continue"));
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(screen.getByText(line)).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByText(button));
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(screen.getByText("End Perio Charting")).toBeTruthy();
    expect(screen.queryByText(line)).toBeNull();
  });
});
describe("a saved chart's line", () => {
  it.each([
    ["a plain save", false, "Saved in EXACT: 42 readings on 14 teeth.", null],
    [
      "a save whose end text left something out",
      true,
      "Saved in EXACT: 41 readings on 14 teeth. Not entered: 16 bleeding distopalatal.",
      "warning",
    ],
    [
      "rows typed but not read back, named whole",
      true,
      "Typed into EXACT: 42 readings on 14 teeth. Typed but not read back, as EXACT does not show their cells, " +
        "so not checked against the dictation: Upper Poc Buccal, Upper Mobility (Palatal). Where EXACT's record " +
        "differs from the dictation (a tooth EXACT has as missing without greying its number), readings in these " +
        "rows may sit on a neighbouring tooth: check them in EXACT.",
      "warning",
    ],
  ] as const)("%s", async (_name, warning, line, tone) => {
    await open(templates, { perioStatus: "ready", perioPhase: "done", perioSaved: line, perioSavedWarning: warning });
    await act(async () => {
      fireEvent.click(screen.getByText("Continue"));
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    const shown = screen.getByText(line).closest("[data-slot='perio-saved']");
    expect(shown?.getAttribute("data-tone") ?? null).toBe(tone);
    // A warning is announced and stands out from the grey success line.
    expect(shown?.getAttribute("role") ?? null).toBe(warning ? "alert" : null);
    expect(shown?.className.includes("text-destructive")).toBe(warning);
  });
});

describe("session start", () => {
  it("preselects the default template and names it so", async () => {
    await open(templates);
    expect(screen.getByText("Choose Template")).toBeTruthy();
    expect(screen.getByText("Perio review (default)")).toBeTruthy();
  });

  it("starts listening on Continue", async () => {
    const { asked } = await open(templates);
    await act(async () => {
      fireEvent.click(screen.getByText("Continue"));
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(asked).toContain("devices");
    expect(screen.queryByText("Choose Template")).toBeNull();
  });

  it("Cancel leaves the session and never starts listening", async () => {
    const { asked, calls } = await open(templates);
    await act(async () => {
      fireEvent.click(screen.getByText("Cancel"));
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(calls).toEqual(["cancel"]);
    expect(asked).toEqual([]);
  });

  it("without templates keeps Continue disabled", async () => {
    await open([]);
    expect((screen.getByText("Continue") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("a fill into EXACT", () => {
  // The overlay's X is the one stop of a run.
  it("offers no stop in the main window while it types", async () => {
    await open(templates, { perioStatus: "parsing", perioPhase: "filling" });
    expect(screen.queryByRole("button", { name: /stop/i, hidden: true })).toBeNull();
  });
});
