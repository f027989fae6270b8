// The page guard both desktop hosts inject (src/shell/page_guard.js), in a real browser with real
// key, wheel and pointer input: the reload keys and Ctrl+wheel are refused to the browser, the
// context menu everywhere but in a text field; everything else reaches the page as before.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { FRONTEND, launchBrowser } from "./support";

const guard = readFileSync(path.join(FRONTEND, "..", "src", "shell", "page_guard.js"), "utf8");

// What the page saw: every key and wheel event, after the guard, with whether it was refused.
const RECORDER = `
  window.seen = [];
  document.addEventListener("keydown", (e) => seen.push({ key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey, refused: e.defaultPrevented }));
  document.addEventListener("wheel", (e) => seen.push({ key: "wheel", ctrl: e.ctrlKey, shift: false, refused: e.defaultPrevented }), { passive: false });
  document.addEventListener("contextmenu", (e) => seen.push({ key: "contextmenu", on: e.target.id, refused: e.defaultPrevented }));
`;

const PAGE = `<input id="field"><textarea id="note"></textarea><input id="mail" type="email">
  <div id="editor" contenteditable="true"><b id="bold">bold</b></div><input id="box" type="checkbox">
  <button id="button">Go</button><p id="text">Plain text</p><a id="link" href="/x">link</a>
  <div style="height: 3000px"></div>`;

describe("the page guard", () => {
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.addInitScript(guard);
    await page.addInitScript(RECORDER);
    // A page of its own origin, answered here: the scripts go in as a host puts them in.
    await page.route("https://guard.test/", (route) => route.fulfill({ contentType: "text/html", body: PAGE }));
    await page.goto("https://guard.test/");
  });
  afterAll(async () => {
    await browser?.close();
  });

  async function seen(press: () => Promise<void>) {
    await page.evaluate(() => ((window as unknown as { seen: unknown[] }).seen.length = 0));
    await press();
    return page.evaluate(() => (window as unknown as { seen: unknown[] }).seen);
  }

  it("refuses F5, Ctrl+R and Ctrl+Shift+R to the browser", async () => {
    for (const keys of ["F5", "Control+F5", "Control+r", "Control+Shift+R"]) {
      const events = (await seen(() => page.keyboard.press(keys))) as { key: string; refused: boolean }[];
      const last = events.at(-1);
      expect(last?.refused, keys).toBe(true);
      // The page still hears the key.
      expect(last?.key.toLowerCase(), keys).toBe(keys.split("+").at(-1)!.toLowerCase());
    }
  });

  // Raw key events with the Windows key code, on which the browser itself reloads the page:
  // unguarded, the same presses reload it (so the check sees a reload when there is one);
  // guarded, the page stays, its state and all.
  it("keeps the browser from reloading on F5, Ctrl+F5, Ctrl+R and Ctrl+Shift+R", async () => {
    const keys: [string, string, string, number, number][] = [
      ["F5", "F5", "F5", 116, 0],
      ["Control+F5", "F5", "F5", 116, 2],
      ["Control+r", "r", "KeyR", 82, 2],
      ["Control+Shift+R", "R", "KeyR", 82, 10],
    ];
    // Presses the key, then a plain key; answers whether the page was left for a new one. The
    // browser starts a reload when the page has let the key pass, before it sends the next key:
    // by the time the page hears that, it has heard its unload begin (or is a new page).
    const reloads = async (target: Page, key: string, code: string, keyCode: number, modifiers: number) => {
      const cdp = await target.context().newCDPSession(target);
      const send = async (event: Record<string, unknown>) => {
        await cdp.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...event });
        await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", ...event });
      };
      await target.evaluate(() => {
        const w = window as unknown as { before: boolean; heard: boolean; leaving: boolean };
        w.before = true;
        w.heard = false;
        w.leaving = false;
      });
      await send({ modifiers, key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode });
      await send({ key: "Shift", code: "ShiftLeft", windowsVirtualKeyCode: 16, nativeVirtualKeyCode: 16 });
      await target.waitForFunction(() => {
        const w = window as unknown as { before?: boolean; heard?: boolean; leaving?: boolean };
        return w.before !== true || w.heard === true || w.leaving === true;
      });
      const left = await target.evaluate(() => {
        const w = window as unknown as { before?: boolean; leaving?: boolean };
        return w.before !== true || w.leaving === true;
      });
      if (left) await target.waitForFunction(() => (window as unknown as { before?: boolean }).before !== true);
      await target.waitForLoadState("load");
      await cdp.detach();
      return left;
    };
    const HEARD = `document.addEventListener("keyup", (e) => { if (e.key === "Shift") window.heard = true; });
      window.addEventListener("beforeunload", () => { window.leaving = true; });`;

    const bare = await browser.newPage();
    await bare.addInitScript(HEARD);
    await bare.route("https://guard.test/", (route) => route.fulfill({ contentType: "text/html", body: PAGE }));
    for (const [name, key, code, keyCode, modifiers] of keys) {
      await bare.goto("https://guard.test/");
      expect(await reloads(bare, key, code, keyCode, modifiers), `unguarded ${name}`).toBe(true);
    }
    await bare.close();

    const guarded = await browser.newPage();
    await guarded.addInitScript(guard);
    await guarded.addInitScript(HEARD);
    await guarded.route("https://guard.test/", (route) => route.fulfill({ contentType: "text/html", body: PAGE }));
    await guarded.goto("https://guard.test/");
    await guarded.evaluate(() => ((window as unknown as { live: string }).live = "appointment"));
    for (const [name, key, code, keyCode, modifiers] of keys) {
      expect(await reloads(guarded, key, code, keyCode, modifiers), `guarded ${name}`).toBe(false);
      expect(await guarded.evaluate(() => (window as unknown as { live?: string }).live), name).toBe("appointment");
    }
    await guarded.close();
  });

  // Raw key events as the system sends them: the letter the layout gives, the physical key.
  it("refuses Ctrl+R on Cyrillic, Greek and Hebrew layouts, and no other Ctrl+letter there", async () => {
    const cdp = await page.context().newCDPSession(page);
    const press = async (key: string, code: string, keyCode: number) => {
      const event = { modifiers: 2, key, code, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode };
      await cdp.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...event });
      await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", ...event });
    };
    for (const [layout, letter] of [
      ["Russian", "к"],
      ["Greek", "ρ"],
      ["Hebrew", "ר"],
    ]) {
      const events = (await seen(() => press(letter, "KeyR", 82))) as { key: string; refused: boolean }[];
      expect(events, layout).toEqual([expect.objectContaining({ key: letter, refused: true })]);
    }
    // Ctrl+K on the Russian layout ("л") is left to the page.
    const other = (await seen(() => press("л", "KeyK", 75))) as { key: string; refused: boolean }[];
    expect(other).toEqual([expect.objectContaining({ key: "л", refused: false })]);
    await cdp.detach();
  });

  it("refuses Ctrl+wheel, not a plain wheel", async () => {
    await page.mouse.move(100, 100);
    await page.keyboard.down("Control");
    const zoom = await seen(() => page.mouse.wheel(0, -200));
    await page.keyboard.up("Control");
    expect(zoom).toContainEqual({ key: "wheel", ctrl: true, shift: false, refused: true });
    const scroll = await seen(() => page.mouse.wheel(0, 200));
    expect(scroll).toContainEqual({ key: "wheel", ctrl: false, shift: false, refused: false });
  });

  it("leaves typing and the other shortcuts alone", async () => {
    await page.click("#field");
    const typed = (await seen(() => page.keyboard.type("rR5"))) as { refused: boolean }[];
    expect(typed.every((e) => !e.refused)).toBe(true);
    expect(await page.inputValue("#field")).toBe("rR5");
    const others = (await seen(async () => {
      await page.keyboard.press("Control+a");
      await page.keyboard.press("Alt+r");
      await page.keyboard.press("F4");
    })) as { refused: boolean }[];
    // The modifiers' own key events included.
    expect(others.length).toBeGreaterThanOrEqual(3);
    expect(others.every((e) => !e.refused)).toBe(true);
  });

  it("cancels the context menu everywhere, in text fields too", async () => {
    for (const id of ["field", "note", "mail", "editor", "bold", "box", "button", "text", "link"]) {
      const events = (await seen(() => page.click(`#${id}`, { button: "right" }))) as {
        key: string;
        on: string;
        refused: boolean;
      }[];
      expect(
        events.filter((e) => e.key === "contextmenu"),
        id,
      ).toEqual([{ key: "contextmenu", on: id, refused: true }]);
      await page.keyboard.press("Escape");
    }
  });

});
