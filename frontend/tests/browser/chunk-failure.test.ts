// A piece of the page that cannot be fetched: the window says what is missing, asks for it only a
// few times, and draws the screen once the file can be had again.
import { afterEach, describe, expect, it } from "vitest";
import type { BrowserContext, Page } from "playwright-core";
import { DIST, TestHost, overlayHost, waitFor } from "./support";
import { openApp, useAppRig } from "./app-support";

const rig = useAppRig(DIST);
let context: BrowserContext | undefined;

afterEach(async () => {
  await context?.close();
  context = undefined;
});

/**
 * Refuses every request for the chunk whose name starts with `chunk` (under any query: a retry may
 * ask under a new address) until `give()`; counts them.
 */
async function refuse(page: Page, chunk: string) {
  const pattern = new RegExp(`/assets/${chunk}-[\\w-]+\\.js(\\?.*)?$`);
  const refused = { requests: 0, refusing: true, give: () => void (refused.refusing = false) };
  await page.context().route(pattern, (route) => {
    refused.requests += 1;
    return refused.refusing ? route.abort("connectionrefused") : route.fallback();
  });
  return refused;
}

/** Holds every request for the chunk whose name starts with `chunk` until `give()`. */
async function hold(page: Page, chunk: string) {
  let give!: () => void;
  const given = new Promise<void>((resolve) => (give = resolve));
  await page.context().route(new RegExp(`/assets/${chunk}-[\\w-]+\\.js(\\?.*)?$`), async (route) => {
    await given;
    await route.fallback();
  });
  return { give };
}

/** Waits for the failure's message, then a while longer: a page that asks again at every render is seen. */
async function settledFailure(page: Page, text: string) {
  await page.getByRole("alert").getByText(text).waitFor();
  // Only to let a page that keeps asking show it; nothing waits on this pause.
  await page.waitForTimeout(2_000);
}

describe("a chunk that cannot be fetched", () => {
  it("of the main application: says so, asks a few times, draws home once the file is back", async () => {
    let refused!: Awaited<ReturnType<typeof refuse>>;
    const opened = await openApp(rig, { beforeLoad: async (_c, page) => (refused = await refuse(page, "MainApp")) });
    context = opened.context;
    const { page } = opened;
    await settledFailure(page, "The main screen could not be loaded.");
    expect(refused.requests).toBeGreaterThan(1);
    expect(refused.requests).toBeLessThan(10);
    expect(await page.getByRole("button", { name: "Reload Kelm" }).count()).toBe(1);
    refused.give();
    await page.getByRole("button", { name: "Try again" }).click();
    await page.waitForSelector("[data-screen=home]");
  });

  it("of a screen: that screen's place says so and draws it on Try again once the file is back", async () => {
    let refused!: Awaited<ReturnType<typeof refuse>>;
    const opened = await openApp(rig, {
      beforeLoad: async (_c, page) => (refused = await refuse(page, "AppointmentsListView")),
    });
    context = opened.context;
    const { page } = opened;
    await page.waitForSelector("[data-screen=home]");
    await page.getByRole("button", { name: "Appointment Notes" }).click();
    await settledFailure(page, "The appointments list could not be loaded.");
    // The prefetch's tries and the draw's, no more.
    expect(refused.requests).toBeLessThan(10);
    // The sidebar stays: the user can go elsewhere.
    expect(await page.locator("[data-slot=sidebar]").count()).toBeGreaterThan(0);
    refused.give();
    await page.getByRole("button", { name: "Try again" }).click();
    await page.waitForSelector("[data-screen=appointments-list]");
  });

  it("of the main window: a plain message, the host not told it is drawn, the page whole after a reload", async () => {
    const host = new TestHost();
    let refused!: Awaited<ReturnType<typeof refuse>>;
    const opened = await openApp(rig, {
      host,
      beforeLoad: async (_c, page) => (refused = await refuse(page, "mainWindow")),
    });
    context = opened.context;
    const { page } = opened;
    await settledFailure(page, "Kelm could not load its window.");
    expect(refused.requests).toBeLessThan(10);
    expect(host.drawn).toBe(0);
    refused.give();
    await page.getByRole("button", { name: "Reload" }).click();
    await page.waitForSelector("[data-screen=home]");
    await waitFor(
      () => host.drawn,
      (drawn) => drawn === 1,
    );
  });

  it("of the overlay: the run is stopped before it types, the card's place says so and closes", async () => {
    context = await rig.browser.newContext({ viewport: { width: 360, height: 96 } });
    const host = overlayHost();
    await host.attach(context);
    const page = await context.newPage();
    const refused = await refuse(page, "overlayWindow");
    await page.goto(`${rig.site.url}/index.html?overlay=true&name=Perio&total=4&eid=e5`);
    await settledFailure(
      page,
      "The progress card could not be loaded, so the run was stopped. Nothing was typed into EXACT.",
    );
    expect(refused.requests).toBeLessThan(10);
    expect(host.calls("cancel_workflow")).toStrictEqual([{ executionId: "e5" }]);
    expect(host.calls("overlay_ready")).toStrictEqual([]);
    await page.getByRole("button", { name: "Close" }).click();
    expect(host.calls("plugin:window|close")).toStrictEqual([{ label: "progress-overlay" }]);
    // The same window with its file back shows its card.
    refused.give();
    await page.reload();
    await page.waitForSelector("[data-run-state=running]");
    await waitFor(
      () => host.drawn,
      (drawn) => drawn === 1,
    );
  });
});

describe("a chunk that is slow to come", () => {
  it.each([
    {
      chunk: "AppointmentsListView",
      options: {},
      go: (page: Page) => page.getByRole("button", { name: "Appointment Notes" }).click(),
      beside: "[data-slot=sidebar]",
      drawn: "[data-screen=appointments-list]",
    },
    {
      chunk: "LoginStep",
      options: { signedIn: false },
      go: (page: Page) => page.getByRole("button", { name: "Get Started" }).click(),
      beside: "button:has-text('Back')",
      drawn: "h1:has-text('Log in to Kelm')",
    },
  ])("$chunk: its place says it is loading, the frame beside it, until it is drawn", async (row) => {
    let held!: Awaited<ReturnType<typeof hold>>;
    const opened = await openApp(rig, {
      ...row.options,
      beforeLoad: async (_c, page) => (held = await hold(page, row.chunk)),
    });
    context = opened.context;
    const { page } = opened;
    await row.go(page);
    const loading = page.locator("[data-loading=pane]");
    await loading.getByText("Loading...").waitFor();
    expect(await page.locator(row.beside).count()).toBeGreaterThan(0);
    held.give();
    await page.waitForSelector(row.drawn);
    expect(await loading.count()).toBe(0);
  });
});
