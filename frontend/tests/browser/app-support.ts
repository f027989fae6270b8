// Opening the built page for a user of the cloud stand-in, signed in or not, with the
// test host standing in for the desktop shell.
import { afterAll, beforeAll } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { startStandIns } from "../standins/cloud.mjs";
import { TestHost, launchBrowser, serveStatic, waitFor, type StaticServer } from "./support";

export type StandIns = Awaited<ReturnType<typeof startStandIns>>;

/** Chromium, a build folder served on loopback and the cloud stand-ins, for one test file. */
export interface AppRig {
  browser: Browser;
  site: StaticServer;
  standIns: StandIns;
}

/** Starts the rig before the file's tests and closes it after them; filled in once started. */
export function useAppRig(root: string, browserArgs: string[] = []): AppRig {
  const rig = {} as AppRig;
  beforeAll(async () => {
    [rig.browser, rig.site, rig.standIns] = await Promise.all([
      launchBrowser(browserArgs),
      serveStatic(root),
      startStandIns(),
    ]);
  });
  afterAll(async () => {
    await rig.browser?.close();
    await Promise.all([rig.site?.close(), rig.standIns?.close()]);
  });
  return rig;
}

export interface StandInUser {
  id: string;
  email: string;
  firstName: string;
  lastName: string;
  memberships: object[];
}

export interface OpenedPage {
  context: BrowserContext;
  page: Page;
  host: TestHost;
  user: StandInUser;
  errors: string[];
}

let users = 0;

export interface OpenOptions {
  user?: Partial<StandInUser>;
  /** A user made before (by an earlier openApp): the page opens for them, no new one is made. */
  as?: StandInUser;
  /** Signed in with tokens already stored (default true). */
  signedIn?: boolean;
  /** The user's onboarding flag already set (default true). */
  onboarded?: boolean;
  /** Carried by the test host (default); false opens it as in an ordinary browser. */
  inShell?: boolean;
  host?: TestHost;
  /** Runs in the context before the page loads (a fake clock, permissions). */
  beforeLoad?: (context: BrowserContext, page: Page) => Promise<unknown>;
  viewport?: { width: number; height: number };
  path?: string;
}

export async function openApp({ browser, site, standIns }: AppRig, options: OpenOptions = {}) {
  const { cloud } = standIns;
  users += 1;
  const user =
    options.as ??
    (cloud.addUser({
      email: `user${users}-${Date.now()}@clinic.co`,
      firstName: "Ana",
      lastName: "Ruiz",
      memberships: [
        { role: "Dentist", clinicId: "c1", companyName: "Smile Dental", pmsSystem: "Exact", pmsUsername: null },
      ],
      ...options.user,
    }) as StandInUser);
  const context = await browser.newContext({ viewport: options.viewport ?? { width: 1080, height: 750 } });
  const host = withProtectedStore(options.host ?? new TestHost());
  if (options.inShell === false) {
    await context.addInitScript((settings) => {
      window.__KELM_SETTINGS__ = settings;
    }, standIns.pageSettings);
  } else {
    await host.attach(context, standIns.pageSettings);
  }
  if (options.signedIn !== false) {
    const tokens = cloud.issueTokens(user.id);
    await context.addInitScript(
      ({ stored, userId, onboarded }) => {
        if (sessionStorage.getItem("seeded")) return;
        sessionStorage.setItem("seeded", "1");
        localStorage.setItem("kelm_access_token", stored.accessToken);
        localStorage.setItem("kelm_refresh_token", stored.refreshToken);
        if (onboarded) localStorage.setItem(`kelm_onboarding_completed_v1:${userId}`, "true");
      },
      { stored: tokens, userId: user.id, onboarded: options.onboarded !== false },
    );
  }
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await options.beforeLoad?.(context, page);
  await page.goto(`${site.url}${options.path ?? "/index.html"}`);
  return { context, page, host, user, errors } satisfies OpenedPage;
}

/** As the desktop shell's protected store: the refresh token the page keeps outlives a reload. */
function withProtectedStore(host: TestHost): TestHost {
  if (host.handles("plugin:credentials|read")) return host;
  let kept: string | null = null;
  return host
    .handle("plugin:credentials|read", () => kept)
    .handle("plugin:credentials|write", (args) => {
      kept = String(args.token);
      return null;
    })
    .handle("plugin:credentials|clear", () => {
      kept = null;
      return null;
    });
}

/** Everything the page's storage holds, as one text: both storages, cookies and IndexedDB. */
export async function pageStorage(page: Page): Promise<string> {
  const inPage = await page.evaluate(async () => {
    const entries = (store: Storage) => Object.keys(store).map((key) => `${key}=${store.getItem(key)}`);
    const databases = (await indexedDB.databases()).map((db) => db.name ?? "");
    return [...entries(localStorage), ...entries(sessionStorage), document.cookie, ...databases];
  });
  const cookies = (await page.context().cookies()).map((c) => `${c.name}=${c.value}`);
  return [...inPage, ...cookies].join("\n");
}

/** The texts of the elements a locator finds, trimmed. */
export async function texts(page: Page, selector: string): Promise<string[]> {
  return (await page.locator(selector).allTextContents()).map((text) => text.trim());
}

/** Presses "Refill Measurements" once it can be pressed; the confirmation it opens. */
export async function askRefill(page: Page, timeoutMs?: number) {
  const refill = page.getByRole("button", { name: "Refill Measurements" });
  await waitFor(
    () => refill.isEnabled(),
    (enabled) => enabled,
    timeoutMs,
  );
  await refill.click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Fill this chart into EXACT?").waitFor();
  return dialog;
}

/**
 * Does what signs the page out and waits until the reload that follows has loaded: the
 * welcome shows before the reload, and a step taken then lands on a page about to go.
 */
export async function signOutBy(page: Page, act: () => Promise<unknown>, timeoutMs = 90_000): Promise<void> {
  const reloaded = page.waitForEvent("load", { timeout: timeoutMs });
  await act();
  await reloaded;
}
