// How long a result from the speech service takes to reach the screen: from the frame the
// stand-in sends to its words in the live session's caption, over 50 results. Prints the
// median and the 95th percentile; asserts nothing about time.
import { expect, it } from "vitest";
import { fakeMicrophoneArgs, launchBrowser } from "../browser/support";
import { openSessionPage, spokenWav, startVoiceRig } from "../browser/voice";

const RESULTS = 50;

function percentile(sorted: number[], p: number): number {
  const rank = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[rank]!;
}

it("result frame to words on screen", async () => {
  const browser = await launchBrowser(fakeMicrophoneArgs(spokenWav("Testing one two three.")));
  const rig = await startVoiceRig();
  try {
    const { page, context } = await openSessionPage(browser, rig);
    await page.getByText("Check-up (default)").waitFor();
    await page.getByRole("button", { name: "Continue" }).click();
    await rig.speech.current(60_000);

    const seen = new Map<string, number>();
    let notify: (() => void) | null = null;
    await page.exposeBinding("__benchSeen", (_source, word: string, at: number) => {
      seen.set(word, at);
      notify?.();
    });
    await page.evaluate(() => {
      const caption = document.querySelector("[data-slot=session-caption]")!;
      const report = (window as unknown as { __benchSeen(word: string, at: number): void }).__benchSeen;
      new MutationObserver(() => {
        const match = /word(\d+)x/.exec(caption.textContent ?? "");
        if (match) report(match[0], performance.timeOrigin + performance.now());
      }).observe(caption, { subtree: true, childList: true, characterData: true });
    });

    const latencies: number[] = [];
    for (let i = 0; i < RESULTS; i++) {
      const word = `word${i}x`;
      const shown = new Promise<void>((resolve) => {
        notify = () => seen.has(word) && resolve();
      });
      const sentAt = performance.timeOrigin + performance.now();
      await rig.speech.send(`Sentence ${i}. ${word}`, i % 2 === 1);
      await shown;
      latencies.push(seen.get(word)! - sentAt);
    }
    const sorted = [...latencies].sort((a, b) => a - b);
    const middle = sorted.length / 2;
    const median = (sorted[Math.floor(middle - 0.5)]! + sorted[Math.ceil(middle - 0.5)]!) / 2;
    console.log(
      `speech result to screen over ${RESULTS} results: median ${median.toFixed(1)} ms, ` +
        `p95 ${percentile(sorted, 95).toFixed(1)} ms, min ${sorted[0]!.toFixed(1)} ms, max ${sorted.at(-1)!.toFixed(1)} ms`,
    );
    expect(latencies).toHaveLength(RESULTS);
    await context.close();
  } finally {
    await browser.close();
    await rig.close();
  }
});
