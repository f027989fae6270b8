// The update card on the built page: the test host answers the updater's check with an
// update, none, a failure or too late, and records what "Update Now" asks of the shell.
import { describe, expect, it } from "vitest";
import { DIST, TestHost, screenshotPath, waitFor } from "./support";
import { openApp, useAppRig, type OpenOptions } from "./app-support";

const rig = useAppRig(DIST);

const UPDATE = { rid: 7, version: "0.2.0", currentVersion: "0.1.4", date: null, body: null };

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

async function openHome(host: TestHost | undefined, options: OpenOptions = {}) {
  const opened = await openApp(rig, { host, ...options });
  await opened.page.waitForSelector("[data-screen=home]");
  return opened;
}

const card = "[data-slot=update-card]";

describe("the update card", () => {
  it("offers an update found by the shell and installs it, then restarts; a second press does nothing", async () => {
    const install = deferred<null>();
    const host = new TestHost({
      "plugin:updater|check": () => UPDATE,
      "plugin:updater|download_and_install": () => install.promise,
      "plugin:process|restart": () => null,
    });
    const { context, page } = await openHome(host);
    try {
      await page.waitForSelector(card);
      expect(host.calls("plugin:updater|check")).toStrictEqual([{ timeout: 25000 }]);
      expect(await page.locator(card).innerText()).toBe("Update available\nVersion 0.2.0\nUpdate Now");
      await page.screenshot({ path: screenshotPath("sidebar-update-card") });
      await page.getByRole("button", { name: "Update Now" }).click();
      const busy = page.getByRole("button", { name: "Updating…" });
      await busy.waitFor();
      expect(await busy.isDisabled()).toBe(true);
      await busy.click({ force: true });
      install.resolve(null);
      await waitFor(
        () => host.calls("plugin:process|restart").length,
        (count) => count === 1,
      );
      expect(host.calls("plugin:updater|download_and_install")).toStrictEqual([{ rid: 7 }]);
      const order = host.invocations
        .map((call) => call.cmd)
        .filter((cmd) => cmd.startsWith("plugin:updater|d") || cmd.startsWith("plugin:process"));
      expect(order).toStrictEqual(["plugin:updater|download_and_install", "plugin:process|restart"]);
    } finally {
      await context.close();
    }
  });

  it("keeps the offer and a usable button when the installation fails", async () => {
    const host = new TestHost({
      "plugin:updater|check": () => UPDATE,
      "plugin:updater|download_and_install": () => {
        throw new Error("signature verification failed");
      },
    });
    const { context, page } = await openHome(host);
    try {
      await page.getByRole("button", { name: "Update Now" }).click();
      await waitFor(
        () => host.calls("plugin:updater|download_and_install").length,
        (count) => count === 1,
      );
      await page.getByRole("button", { name: "Update Now" }).waitFor();
      expect(await page.getByRole("button", { name: "Update Now" }).isEnabled()).toBe(true);
      expect(host.calls("plugin:process|restart")).toStrictEqual([]);
    } finally {
      await context.close();
    }
  });

  it.each([
    ["no update", () => null, 1],
    [
      "a failed check (asked twice)",
      () => {
        throw new Error("Could not fetch a valid release JSON from the remote");
      },
      2,
    ],
  ])("offers nothing after %s", async (_name, answer, checks) => {
    const host = new TestHost({ "plugin:updater|check": answer });
    const { context, page } = await openHome(host);
    try {
      await waitFor(
        () => host.calls("plugin:updater|check").length,
        (count) => count === checks,
      );
      await page.waitForTimeout(1500);
      expect(host.calls("plugin:updater|check")).toHaveLength(checks);
      expect(await page.locator(card).count()).toBe(0);
    } finally {
      await context.close();
    }
  });

  it("a check that answers after 25 s counts as failed, however it answers", async () => {
    const answers = [deferred<typeof UPDATE>(), deferred<typeof UPDATE>()];
    let asked = 0;
    const host = new TestHost({ "plugin:updater|check": () => answers[asked++].promise });
    const { context, page } = await openHome(host, { beforeLoad: (_c, p) => p.clock.install() });
    try {
      await waitFor(
        () => host.calls("plugin:updater|check").length,
        (count) => count === 1,
      );
      await page.clock.runFor(25_001);
      await waitFor(
        async () => {
          await page.clock.runFor(1000);
          return host.calls("plugin:updater|check").length;
        },
        (count) => count === 2,
      );
      await page.clock.runFor(25_001);
      for (const answer of answers) answer.resolve(UPDATE);
      await page.waitForTimeout(500);
      expect(await page.locator(card).count()).toBe(0);
    } finally {
      await context.close();
    }
  });

  it("a dismissed version is not offered again; a newer one is", async () => {
    const host = new TestHost({ "plugin:updater|check": () => UPDATE });
    const seed = (version: string) => (context: import("playwright-core").BrowserContext) =>
      context.addInitScript((v) => localStorage.setItem("kelm_update_dismissed_version", v), version);
    for (const [dismissed, offered] of [
      ["0.2.0", false],
      ["0.1.9", true],
    ] as const) {
      const { context, page } = await openHome(host, { beforeLoad: seed(dismissed) });
      try {
        await waitFor(
          () => host.calls("plugin:updater|check").length,
          (count) => count > 0,
        );
        await page.waitForTimeout(500);
        expect(await page.locator(card).count()).toBe(offered ? 1 : 0);
      } finally {
        host.invocations.length = 0;
        await context.close();
      }
    }
  });

  it("says once, at the start, why the last update was not installed", async () => {
    const reason = "Kelm 0.2.0 is installed, which is newer than this installer's 0.2.0-rc.1.";
    const host = new TestHost({
      "plugin:updater|check": () => null,
      "plugin:updater|not_installed": () => reason,
    });
    const { context, page } = await openHome(host);
    try {
      const notice = page.locator("[data-slot=update-not-installed]");
      await notice.waitFor();
      expect(await notice.innerText()).toBe(`Update not installed\n${reason}`);
      expect(host.calls("plugin:updater|not_installed")).toStrictEqual([{}]);
      expect(await page.locator(card).count()).toBe(0);
    } finally {
      await context.close();
    }
  });

  it("outside the desktop shell never asks and never offers", async () => {
    const { context, page, errors } = await openHome(undefined, { inShell: false });
    try {
      await page.waitForTimeout(1000);
      expect(await page.locator(card).count()).toBe(0);
      expect(errors).toStrictEqual([]);
    } finally {
      await context.close();
    }
  });
});
