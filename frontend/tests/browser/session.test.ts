// A signed-in page against the stand-ins: the shared token renewal and the optimistic
// settings save with its rollback.
import { afterEach, describe, expect, it } from "vitest";
import type { BrowserContext, Page } from "playwright-core";
import { HARNESS, TestHost, screenshotPath, waitFor } from "./support";
import { useAppRig } from "./app-support";

const rig = useAppRig(HARNESS);
let context: BrowserContext;

afterEach(async () => {
  await context?.close();
  rig.standIns.cloud.faults.clear();
});

/** Opens a harness page for a freshly signed-in user whose access token has expired or not. */
async function openSignedIn(
  hash: string,
  {
    expired = false,
    prepare,
  }: { expired?: boolean; prepare?: (user: { id: string; memberships: unknown[] }) => void } = {},
) {
  const { cloud } = rig.standIns;
  const user = cloud.addUser({
    email: `user-${Date.now()}-${Math.random()}@clinic.co`,
    firstName: "Ana",
    lastName: "Ruiz",
  });
  prepare?.(user);
  const tokens = cloud.issueTokens(user.id);
  if (expired) cloud.expireAccessTokens();
  context = await rig.browser.newContext({ viewport: { width: 1080, height: 750 } });
  const host = new TestHost();
  await host.attach(context, rig.standIns.pageSettings);
  await context.addInitScript((stored) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    localStorage.setItem("kelm_access_token", stored.accessToken);
    localStorage.setItem("kelm_refresh_token", stored.refreshToken);
  }, tokens);
  const page = await context.newPage();
  const since = cloud.requests.length;
  await page.goto(`${rig.site.url}/index.html#${hash}`);
  return { page, user, tokens, host, requests: () => cloud.requests.slice(since) };
}

const statuses = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("[data-path]")].map((e) => [
      e.getAttribute("data-status"),
      e.getAttribute("data-error"),
    ]),
  );

describe("token renewal", () => {
  it("three simultaneous 401s cause exactly one refresh, then each request is repeated once", async () => {
    rig.standIns.cloud.faults.add({ method: "POST", path: "/api/auth/refresh", delayMs: 400 });
    const { page, tokens, requests } = await openSignedIn("renewal", { expired: true });
    await waitFor(
      () => statuses(page),
      (list) => list.length === 3 && list.every(([status]) => status === "success"),
    );
    const seen = requests();
    const refreshes = seen.filter((r) => r.path === "/api/auth/refresh");
    expect(refreshes).toHaveLength(1);
    expect(refreshes[0].json).toStrictEqual({ refreshToken: tokens.refreshToken, machineFingerprint: "ab".repeat(32) });
    expect(refreshes[0].headers.authorization).toBeUndefined();
    // The renewed token lives in the page's memory only: the cloud saw it, no storage holds it.
    const fresh = String(seen.filter((r) => r.path === "/api/user/me").at(-1)!.headers.authorization).slice(7);
    expect(fresh).not.toBe(tokens.accessToken);
    expect(await page.evaluate(() => JSON.stringify({ ...localStorage, ...sessionStorage }))).not.toContain(fresh);
    for (const path of ["/api/user/me", "/api/user/settings", "/api/appointments"]) {
      expect(seen.filter((r) => r.path === path).map((r) => r.headers.authorization)).toStrictEqual([
        `Bearer ${tokens.accessToken}`,
        `Bearer ${fresh}`,
      ]);
    }
  });

  it.each([
    ["500", 500, { error: "Refresh service down" }, false],
    ["401", 401, { error: "Invalid refresh token" }, true],
  ])("a refresh answered %s fails the waiting requests with their own texts", async (_name, status, body, signsOut) => {
    rig.standIns.cloud.faults.add({ method: "POST", path: "/api/auth/refresh", status, body });
    const { page, requests, host } = await openSignedIn("renewal", { expired: true });
    await waitFor(
      () => statuses(page),
      (list) => list.length === 3 && list.every(([s]) => s === "error"),
    );
    expect(await statuses(page)).toStrictEqual([
      ["error", "Unauthorized"],
      ["error", "Unauthorized"],
      ["error", "Unauthorized"],
    ]);
    expect(requests().filter((r) => r.path === "/api/auth/refresh")).toHaveLength(1);
    // A sign-out asks the native side to forget the kept refresh token.
    expect(host.calls("plugin:credentials|clear").length > 0).toBe(signsOut);
  });
});

describe("settings", () => {
  const card = (page: Page, jaw: "upper" | "lower", value: string) =>
    page.locator(`[data-jaw=${jaw}] button[data-value=${value}]`);
  const cached = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem("kelm_user_settings") ?? "null"));

  it("a change shows at once, rolls back when the save fails, and stays when it succeeds", async () => {
    const { cloud } = rig.standIns;
    const { page, user } = await openSignedIn("settings", {
      prepare: (u) =>
        cloud.settings.set(u.id, {
          perioUpperTopLocation: "palatal",
          perioLowerTopLocation: "buccal",
          schemaVersion: 1,
        }),
    });
    await card(page, "upper", "palatal").and(page.locator("[aria-pressed=true]")).waitFor();
    expect(await page.getByRole("dialog").getAttribute("aria-describedby")).not.toBeNull();
    await page.screenshot({ path: screenshotPath("settings-charting") });

    // The failing save is held until the change has been seen, however slow the machine.
    let release = () => {};
    cloud.faults.add({
      method: "PATCH",
      path: "/api/user/settings",
      until: new Promise<void>((resolve) => (release = resolve)),
      status: 500,
      body: { error: "Settings store unavailable" },
    });
    await card(page, "lower", "lingual").click();
    await card(page, "lower", "lingual").and(page.locator("[aria-pressed=true]")).waitFor();
    expect(await card(page, "lower", "buccal").isDisabled()).toBe(true);
    expect((await cached(page)).perioLowerTopLocation).toBe("lingual");
    release();
    await page.locator("[data-sonner-toast][data-type=error]").waitFor();
    expect(await page.locator("[data-sonner-toast][data-type=error]").textContent()).toContain(
      "Settings store unavailable",
    );
    expect(await card(page, "lower", "buccal").getAttribute("aria-pressed")).toBe("true");
    expect(await cached(page)).toStrictEqual({
      perioUpperTopLocation: "palatal",
      perioLowerTopLocation: "buccal",
      schemaVersion: 1,
    });
    expect(cloud.settings.get(user.id).perioLowerTopLocation).toBe("buccal");

    await card(page, "upper", "buccal").click();
    await page.getByText("Layout saved").waitFor();
    expect(await card(page, "upper", "buccal").getAttribute("aria-pressed")).toBe("true");
    const patches = cloud
      .requestsTo("PATCH", "/api/user/settings")
      .slice(-2)
      .map((r) => r.raw.toString());
    expect(patches).toStrictEqual(['{"perioLowerTopLocation":"lingual"}', '{"perioUpperTopLocation":"buccal"}']);
    expect(cloud.settings.get(user.id).perioUpperTopLocation).toBe("buccal");
    expect((await cached(page)).perioUpperTopLocation).toBe("buccal");
  });

  it("the account panel without a clinic membership offers no save and says why", async () => {
    const { page } = await openSignedIn("settings", {
      prepare: (u) => {
        u.memberships = [];
      },
    });
    await page.getByRole("button", { name: /Account & Profile/ }).click();
    const first = page.getByPlaceholder("First name");
    await waitFor(
      () => first.inputValue(),
      (value) => value === "Ana",
    );
    await first.fill("Anna");
    expect(await page.getByRole("button", { name: "Save Changes" }).isDisabled()).toBe(true);
    expect(await page.locator("[data-part=no-clinic]").textContent()).toBe(
      "Your name can be changed once your account belongs to a clinic.",
    );
  });

  it("the account panel saves trimmed names with the first membership", async () => {
    const { cloud } = rig.standIns;
    const { page, user } = await openSignedIn("settings", {
      prepare: (u) => {
        u.memberships = [
          { role: "Hygienist", clinicId: "c7", companyName: null, pmsSystem: "Exact", pmsUsername: null },
        ];
      },
    });
    await page.getByRole("button", { name: /Account & Profile/ }).click();
    const first = page.getByPlaceholder("First name");
    await waitFor(
      () => first.inputValue(),
      (value) => value === "Ana",
    );
    const save = page.getByRole("button", { name: "Save Changes" });
    await first.fill("  Ana  ");
    expect(await save.isDisabled()).toBe(true);
    await first.fill(" Anna ");
    await save.click();
    await page.getByText("Profile updated").waitFor();
    expect(cloud.requestsTo("POST", "/api/user/profile").at(-1)!.raw.toString()).toBe(
      JSON.stringify({
        firstName: "Anna",
        lastName: "Ruiz",
        email: user.email,
        role: "Hygienist",
        clinicId: "c7",
        companyName: "",
        pmsSystem: "Exact",
        pmsUsername: "",
      }),
    );
    await page.screenshot({ path: screenshotPath("settings-account") });
  });
});
