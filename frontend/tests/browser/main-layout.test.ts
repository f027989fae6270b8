// The main application's frame on the built page: sidebar, collapsed toolbar, home
// screen, the sidebar's rename and delete, settings and log-out.
import { readFileSync } from "node:fs";
import path from "node:path";
import { gzipSync } from "node:zlib";
import { afterEach, describe, expect, it } from "vitest";
import type { BrowserContext } from "playwright-core";
import { DIST, TestHost, screenshotPath, waitFor } from "./support";
import { openApp, pageStorage, texts, useAppRig, type OpenOptions } from "./app-support";

// Chromium's own capture device, so a live session finds a microphone.
const rig = useAppRig(DIST, ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"]);
let context: BrowserContext | undefined;

afterEach(async () => {
  await context?.close();
  context = undefined;
});

async function open(options: OpenOptions = {}) {
  const opened = await openApp(rig, options);
  context = opened.context;
  await opened.page.waitForSelector("[data-screen=home]");
  return opened;
}

const optionsOf = (id: string) =>
  `[data-part=recent-appointments] li:has([data-appointment-id="${id}"]) [aria-label="Appointment options"]`;
const entry = (id: string) => `[data-part=recent-appointments] [data-appointment-id="${id}"]`;

// Limits for a hung page, not expectations of speed: a session's start and leave take a while on a
// loaded machine.
describe("the main layout", { timeout: 180_000 }, () => {
  it("shows home with its greeting, the sidebar's parts, and the toolbar only while collapsed", async () => {
    const { page, errors } = await open({
      beforeLoad: (_c, p) => p.clock.install({ time: new Date("2026-03-05T09:30:00") }),
    });
    expect((await page.locator("[data-screen=home]").innerText()).split(/\n+/)).toStrictEqual([
      "Good Morning",
      "Ready for your next patient?",
      "Appointment Notetaking",
      "Record and auto-generate clinical notes for your appointment.",
      "Start Appointment",
    ]);
    // Every part of the start card shows whole, inside the card.
    const cut = await page.locator("[data-part=start-card]").evaluate((card) => {
      const box = card.getBoundingClientRect();
      return [card, ...card.querySelectorAll("*")]
        .filter((part) => {
          const own = part.getBoundingClientRect();
          return part.scrollHeight > part.clientHeight + 1 || own.bottom > box.bottom + 0.5;
        })
        .map((part) => part.textContent || part.tagName);
    });
    expect(cut).toStrictEqual([]);
    expect(await page.getByAltText("Agent").count()).toBe(1);
    expect(await page.locator("[data-slot=sidebar] img[alt=Kelm]").count()).toBe(1);
    const nav = await texts(page, "[data-slot=sidebar] [data-sidebar=menu-button]");
    expect(nav).toStrictEqual(["Home", "Appointment Notes", "Note Templates", "Settings"]);
    expect(await page.getByRole("button", { name: "Home" }).getAttribute("data-active")).toBe("true");
    expect(await page.locator("[data-part=profile-card]").innerText()).toContain("AR");
    expect(await page.locator("[data-part=recent-appointments]").count()).toBe(0);
    expect(await page.locator("[data-part=collapsed-toolbar]").count()).toBe(0);
    await page.screenshot({ path: screenshotPath("home") });

    await page.getByRole("button", { name: "Collapse sidebar" }).click();
    await page.locator("[data-part=collapsed-toolbar]").waitFor();
    await page.screenshot({ path: screenshotPath("home-sidebar-collapsed") });
    await page
      .getByRole("button", { name: "Note Templates" })
      .click({ force: true })
      .catch(() => undefined);
    await page.getByRole("button", { name: "Open sidebar" }).click();
    await page.locator("[data-part=collapsed-toolbar]").waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Appointment Notes" }).click();
    await page.waitForSelector("[data-screen=appointments-list]");
    expect(await page.getByRole("button", { name: "Appointment Notes" }).getAttribute("data-active")).toBe("true");
    await page.getByRole("button", { name: "Collapse sidebar" }).click();
    await page.getByRole("button", { name: "New chat" }).click();
    await page.waitForSelector("[data-screen=home]");
    expect(errors).toStrictEqual([]);
  });

  it("with the sidebar collapsed, the floating toolbar covers neither the detail's nor the template editor's Back", async () => {
    const { page, user } = await open();
    const { cloud } = rig.standIns;
    const appointment = cloud.addAppointment(user.id, { patientName: "Ana Ruiz", note: "x" });
    const template = cloud.addTemplate(user.id, { name: "Check-up", isDefault: true, body: "## Notes\n" });
    await page.reload();
    await page.waitForSelector("[data-screen=home]");
    const toolbar = page.locator("[data-part=collapsed-toolbar]");
    await page.getByRole("button", { name: "Collapse sidebar" }).click();
    await toolbar.waitFor();
    const apart = async () => {
      const [a, b] = [
        (await toolbar.boundingBox())!,
        (await page.getByRole("button", { name: "Back" }).boundingBox())!,
      ];
      return a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
    };
    await page.getByRole("button", { name: "Open sidebar" }).click();
    await page.locator(`[data-appointment-id="${appointment.id}"]`).first().click();
    await page.waitForSelector("[data-screen=appointment-detail]");
    await page.getByRole("button", { name: "Collapse sidebar" }).click();
    await toolbar.waitFor();
    // The content slides while the sidebar collapses: the places count once it has settled.
    expect(await waitFor(apart, (isApart) => isApart)).toBe(true);
    await page.screenshot({ path: screenshotPath("detail-sidebar-collapsed") });

    await page.getByRole("button", { name: "Open sidebar" }).click();
    await page.getByRole("button", { name: "Note Templates" }).click();
    await page.getByText("Check-up").first().click();
    await page.waitForSelector("[data-screen=note-template-editor]");
    await page.getByRole("button", { name: "Collapse sidebar" }).click();
    await toolbar.waitFor();
    expect(await waitFor(apart, (isApart) => isApart)).toBe(true);
    expect(template.id).toBeTruthy();
  });

  it("renames and deletes from the sidebar; deleting the open appointment goes to the list", async () => {
    const { page, user } = await open();
    const { cloud } = rig.standIns;
    const kept = cloud.addAppointment(user.id, { patientName: "Kept", note: "x" });
    const doomed = cloud.addAppointment(user.id, { patientName: "Doomed", note: "x" });
    await page.reload();
    await page.locator(entry(doomed.id)).waitFor();

    await page.locator(entry(doomed.id)).hover();
    await page.locator(optionsOf(doomed.id)).click();
    await page.getByRole("menuitem", { name: "Rename" }).click();
    const rename = page.getByRole("dialog");
    await rename.getByText("This title appears in your sidebar and appointment details.").waitFor();
    expect(await rename.getByRole("heading").textContent()).toBe("Rename appointment");
    expect(await rename.getByPlaceholder("Appointment title").inputValue()).toBe("Doomed");
    expect(await rename.getByPlaceholder("Appointment title").getAttribute("maxlength")).toBe("255");
    await page.screenshot({ path: screenshotPath("sidebar-rename") });
    await rename.getByPlaceholder("Appointment title").fill("");
    await rename.getByRole("button", { name: "Save" }).click();
    await page.getByText("Title updated").waitFor();
    await waitFor(
      () => page.locator(entry(doomed.id)).innerText(),
      (text) => text.startsWith("Untitled appointment"),
    );
    expect(cloud.appointments.get(doomed.id)!.record.patientName).toBe("");

    rig.standIns.cloud.faults.add({
      method: "PATCH",
      path: `/api/appointments/${kept.id}`,
      status: 500,
      body: { error: "x" },
    });
    await page.locator(entry(kept.id)).hover();
    await page.locator(optionsOf(kept.id)).click();
    await page.getByRole("menuitem", { name: "Rename" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Save" }).click();
    await page.getByText("Failed to update title").waitFor();
    expect(await page.getByRole("dialog").count()).toBe(1);
    rig.standIns.cloud.faults.clear();
    await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();

    await page.locator(entry(doomed.id)).click();
    await page.waitForSelector("[data-screen=appointment-detail]");
    expect(await page.locator(entry(doomed.id)).getAttribute("data-active")).toBe("true");
    await page.locator(entry(doomed.id)).hover();
    await page.locator(optionsOf(doomed.id)).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    const remove = page.getByRole("dialog");
    await remove.getByText("Are you sure you want to delete this appointment? This action cannot be undone.").waitFor();
    expect(await remove.getByRole("heading").textContent()).toBe("Delete Appointment");
    await page.screenshot({ path: screenshotPath("sidebar-delete") });
    await remove.getByRole("button", { name: "Delete" }).click();
    await page.waitForSelector("[data-screen=appointments-list]");
    await page.locator(entry(doomed.id)).waitFor({ state: "detached" });
    expect(cloud.appointments.has(doomed.id)).toBe(false);
    expect(cloud.appointments.has(kept.id)).toBe(true);
  });

  it("opens the settings, whose 'Sign out' returns to the welcome", async () => {
    const { page } = await open();
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("dialog").waitFor();
    await page.screenshot({ path: screenshotPath("settings-dialog") });
    await page.getByRole("dialog").getByRole("button", { name: "Sign out" }).click();
    await page.waitForSelector("[data-screen=welcome]");
  });

  it("a sign-out whose saved sign-in cannot be removed still signs out, and says so until closed", async () => {
    // The desktop shell's store keeps the token but cannot remove it (a file held by a scanner).
    let kept: string | null = null;
    const host = new TestHost()
      .handle("plugin:credentials|read", () => kept)
      .handle("plugin:credentials|write", (args) => {
        kept = String(args.token);
        return null;
      })
      .handle("plugin:credentials|clear", () => {
        throw new Error("the stored sign-in cannot be removed: the file is in use by another program");
      });
    const { page, errors } = await open({ host, beforeLoad: (_c, p) => p.clock.install() });
    const me = rig.standIns.cloud.requestsTo("GET", "/api/user/me").at(-1)!;
    const access = String(me.headers.authorization ?? "").replace(/^Bearer /, "");
    expect(access).not.toBe("");
    expect(kept).not.toBeNull();

    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Sign out" }).click();
    await page.waitForSelector("[data-screen=welcome]");
    const message = page.locator("[data-sonner-toast][data-type=error]");
    await message.waitFor();
    expect((await message.innerText()).split(/\n+/)).toStrictEqual([
      "The sign-in saved on this computer could not be removed",
      "It may sign you in again the next time Kelm starts (the stored sign-in cannot be removed: the file is in use by another program).",
    ]);
    await page.screenshot({ path: screenshotPath("sign-out-kept") });
    // It stays well past an ordinary message's time, until the user closes it.
    await page.clock.fastForward(60_000);
    expect(await message.count()).toBe(1);
    await message.getByRole("button", { name: "Close toast" }).click();
    await message.waitFor({ state: "detached" });
    expect(await page.locator("[data-screen=welcome]").count()).toBe(1);
    expect(host.calls("plugin:credentials|clear")).toHaveLength(1);
    const left = await pageStorage(page);
    expect(left).not.toContain(access);
    expect(left).not.toContain(kept!);
    expect(errors).toEqual([]);
  });

  it("starts one appointment from home, and leaving its running session asks 'Leave Appointment?' first", async () => {
    const { page, user } = await open();
    const { cloud } = rig.standIns;
    cloud.addTemplate(user.id, { name: "Check-up", isDefault: true, body: "## Notes\n" });
    const since = cloud.requests.length;
    // The button sits inside the card: its click reaches both, and still starts once.
    await page.getByRole("button", { name: "Start Appointment", exact: true }).click();
    await page.getByRole("dialog").getByText("Choose Template").waitFor();
    await page.locator("[data-slot=appointment-session]").waitFor();
    const starts = () =>
      cloud.requests
        .slice(since)
        .filter((r: { method: string; path: string }) => r.method === "POST" && r.path === "/api/appointments");
    expect(starts()).toHaveLength(1);
    const owned = () => [...cloud.appointments.values()].filter((a: { ownerId: string }) => a.ownerId === user.id);
    expect(owned()).toHaveLength(1);
    const sessionId = owned()[0].record.id as string;
    // Leaving while the template is still being chosen keeps the page's own dialog in the way,
    // so pick it first; the microphone is whatever the browser has.
    await page.getByRole("dialog").getByRole("button", { name: "Continue" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    expect(await page.getByRole("button", { name: "Home" }).getAttribute("data-active")).not.toBe("true");

    await page.getByRole("button", { name: "Appointment Notes" }).click();
    const leave = page.getByRole("alertdialog").or(page.getByRole("dialog"));
    await leave
      .getByText("Are you sure you want to leave the current appointment? Any progress will be lost.")
      .waitFor();
    expect(await leave.getByRole("heading").textContent()).toBe("Leave Appointment?");
    await page.screenshot({ path: screenshotPath("leave-appointment") });
    await leave.getByRole("button", { name: "Cancel" }).click();
    await leave.waitFor({ state: "detached" });
    expect(await page.locator("[data-slot=appointment-session]").count()).toBe(1);
    expect(await page.locator("[data-screen=appointments-list]").count()).toBe(0);
    expect(cloud.appointments.has(sessionId)).toBe(true);

    await page.getByRole("button", { name: "Log out" }).click();
    await leave.getByText("Leave Appointment?").waitFor();
    expect(cloud.appointments.has(sessionId)).toBe(true);
    await leave.getByRole("button", { name: "Leave" }).click();
    await page.waitForSelector("[data-screen=welcome]");
    expect(cloud.appointments.has(sessionId)).toBe(false);
    expect(starts()).toHaveLength(1);
  });

  it("during a running session the settings' 'Sign out' and deleting its own appointment ask 'Leave Appointment?' first", async () => {
    const { page, user } = await open();
    const { cloud } = rig.standIns;
    cloud.addTemplate(user.id, { name: "Check-up", isDefault: true, body: "## Notes\n" });
    await page.getByRole("button", { name: "Start Appointment", exact: true }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Continue" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await page.locator("[data-slot=appointment-session]").waitFor();
    const sessionId = [...cloud.appointments.values()].find((a: { ownerId: string }) => a.ownerId === user.id)!.record
      .id as string;
    const leave = page.getByRole("alertdialog").or(page.getByRole("dialog"));
    const asksToLeave = async () => {
      await leave
        .getByText("Are you sure you want to leave the current appointment? Any progress will be lost.")
        .waitFor();
      expect(await leave.getByRole("heading").textContent()).toBe("Leave Appointment?");
    };
    const stillInSession = async () => {
      await leave.waitFor({ state: "detached" });
      expect(await page.locator("[data-slot=appointment-session]").count()).toBe(1);
      expect(cloud.appointments.has(sessionId)).toBe(true);
    };

    // The settings' "Sign out": asked first, and "Cancel" keeps the session.
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Sign out" }).click();
    await asksToLeave();
    await leave.getByRole("button", { name: "Cancel" }).click();
    await stillInSession();
    expect(await page.locator("[data-screen=welcome]").count()).toBe(0);

    // Deleting the session's own appointment from the sidebar: confirmed, then asked again.
    const deleteFromSidebar = async () => {
      await page.locator(entry(sessionId)).hover();
      await page.locator(optionsOf(sessionId)).click();
      await page.getByRole("menuitem", { name: "Delete" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
      await asksToLeave();
    };
    await deleteFromSidebar();
    await leave.getByRole("button", { name: "Cancel" }).click();
    await stillInSession();

    await deleteFromSidebar();
    await leave.getByRole("button", { name: "Leave" }).click();
    await page.locator("[data-slot=appointment-session]").waitFor({ state: "detached" });
    await waitFor(
      () => cloud.appointments.has(sessionId),
      (present) => !present,
    );
    await page.locator(entry(sessionId)).waitFor({ state: "detached" });
  });

  it("a returning user's home draws from under 150 KB of script and style (gzip); the frame's dialogs come after", async () => {
    const { page } = await open({
      beforeLoad: (_c, p) =>
        // The files that are in when home first shows, as the page itself sees them.
        p.addInitScript(() => {
          const seen = new MutationObserver(() => {
            if (!document.querySelector("[data-screen=home]")) return;
            seen.disconnect();
            const files = performance.getEntriesByType("resource").map((entry) => new URL(entry.name).pathname);
            (window as unknown as { homeFetched: string[] }).homeFetched = files;
          });
          seen.observe(document, { childList: true, subtree: true });
        }),
    });
    const fetched = await page.evaluate(() => (window as unknown as { homeFetched: string[] }).homeFetched);
    const code = fetched.filter((name) => /^\/assets\/.+\.(js|css)$/.test(name));
    expect(code.some((name) => /\/MainApp-/.test(name))).toBe(true);
    const gzip = code.reduce(
      (sum, name) => sum + gzipSync(readFileSync(path.join(DIST, name)), { level: 9 }).length,
      0,
    );
    expect(gzip / 1024).toBeLessThan(150);
    // Settings opens all the same, its code fetched since.
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("dialog").waitFor();
  });
});
