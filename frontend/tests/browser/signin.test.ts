// Sign-in by e-mail link on the built page, against the stand-ins.
import { afterEach, describe, expect, it } from "vitest";
import type { BrowserContext, Page } from "playwright-core";
import { DIST, TestHost, screenshotPath, waitFor } from "./support";
import { useAppRig } from "./app-support";

const rig = useAppRig(DIST);
let context: BrowserContext;

afterEach(async () => {
  await context?.close();
  rig.standIns.cloud.faults.clear();
  rig.standIns.relay.faults.clear();
});

async function openPage(): Promise<{ page: Page; host: TestHost; errors: string[] }> {
  context = await rig.browser.newContext({ viewport: { width: 1080, height: 750 } });
  // A shell whose store keeps no sign-in yet, as on a first start.
  const host = new TestHost({ "plugin:credentials|read": () => null });
  await host.attach(context, rig.standIns.pageSettings);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(`${rig.site.url}/index.html`);
  await page.getByRole("button", { name: "Get Started" }).click();
  await page.waitForSelector("[data-screen=login] [data-state=form]");
  return { page, host, errors };
}

const field = (page: Page) => page.getByPlaceholder("Enter your email address");
const send = (page: Page) => page.getByRole("button", { name: "Send login link" }).click();
const alertText = (page: Page) => page.getByRole("alert").textContent();

describe("sign-in by e-mail link", () => {
  it("refuses an address that is not one without asking any service", async () => {
    const { page } = await openPage();
    const before = rig.standIns.relay.requests.length + rig.standIns.cloud.requests.length;
    for (const address of ["", "   ", "jo smith@clinic.co", "jo@cliniccom", "jo@@clinic.co"]) {
      await field(page).fill(address);
      await send(page);
      expect(await alertText(page)).toBe("Please enter a valid email address");
      expect(await field(page).getAttribute("aria-invalid")).toBe("true");
    }
    await field(page).fill("jo@clinic.co");
    expect(await page.getByRole("alert").count()).toBe(0);
    expect(rig.standIns.relay.requests.length + rig.standIns.cloud.requests.length).toBe(before);
  });

  it.each([
    ["the relay session", "relay", "/api/sessions", "Failed to establish secure login session. Please try again."],
    ["the login link", "cloud", "/api/auth/send-login", "Failed to send login link. Please try again."],
  ] as const)("shows its own text when %s cannot be had", async (_name, service, path, text) => {
    const { page } = await openPage();
    // Long enough that a loaded machine's polling still sees the sending state.
    rig.standIns[service].faults.add({ method: "POST", path, status: 500, body: { error: "down" }, delayMs: 2000 });
    await field(page).fill("jo@clinic.co");
    await send(page);
    await page.getByRole("button", { name: "Sending link..." }).waitFor();
    expect(await page.getByRole("button", { name: "Sending link..." }).isDisabled()).toBe(true);
    await page.getByRole("alert").waitFor();
    expect(await alertText(page)).toBe(text);
    expect(await page.getByRole("button", { name: "Send login link" }).isEnabled()).toBe(true);
  });

  it("mails no link that nothing would hear opened when the relay's socket cannot be had", async () => {
    const { page } = await openPage();
    const links = rig.standIns.cloud.requestsTo("POST", "/api/auth/send-login").length;
    rig.standIns.relay.setRefuseSockets(true);
    try {
      await field(page).fill("no-socket@clinic.co");
      await send(page);
      await page.locator("[role=alert], [data-state=sent]").waitFor();
    } finally {
      rig.standIns.relay.setRefuseSockets(false);
    }
    expect(rig.standIns.cloud.requestsTo("POST", "/api/auth/send-login")).toHaveLength(links);
    expect(await alertText(page)).toBe("Failed to establish secure login session. Please try again.");
    expect(await page.getByRole("button", { name: "Send login link" }).isEnabled()).toBe(true);
  });

  it("completes when the mailed link is used, with the machine fingerprint", async () => {
    const { page, host, errors } = await openPage();
    host.handle("plugin:credentials|write", () => null);
    const user = rig.standIns.cloud.addUser({
      email: "dentist@clinic.co",
      firstName: "Ana",
      lastName: "Ruiz",
      memberships: [{ role: "Dentist", clinicId: "c1", companyName: "Smile", pmsSystem: "Exact", pmsUsername: null }],
    });
    await page.screenshot({ path: screenshotPath("sign-in") });

    await field(page).fill("dentist@clinic.co");
    await send(page);
    await page.waitForSelector("[data-screen=login] [data-state=sent]");
    expect(await page.locator("[data-state=sent] strong").textContent()).toBe("dentist@clinic.co");
    const [link] = rig.standIns.cloud.outbox.slice(-1);
    expect(rig.standIns.cloud.requestsTo("POST", "/api/auth/send-login").at(-1)!.raw.toString()).toBe(
      JSON.stringify({ email: "dentist@clinic.co", relaySessionId: link.relaySessionId }),
    );
    await rig.standIns.relay.waitForSocket(link.relaySessionId);
    await page.screenshot({ path: screenshotPath("sign-in-sent") });

    // Other messages, and text that is not JSON, change nothing.
    rig.standIns.relay.send(link.relaySessionId, { type: "phone:connected" });
    rig.standIns.relay.send(link.relaySessionId, "not json");
    rig.standIns.relay.send(link.relaySessionId, { type: "auth:success", token: "" });
    expect(rig.standIns.cloud.clickLoginLink("dentist@clinic.co")).toBe(1);

    await page.waitForSelector("[data-screen=main]");
    const login = rig.standIns.cloud.requestsTo("POST", "/api/auth/login");
    expect(login).toHaveLength(1);
    expect(login[0].json).toStrictEqual({ token: link.token, machineFingerprint: "ab".repeat(32) });
    expect(host.calls("get_machine_fingerprint")).toHaveLength(1);
    const stored = await page.evaluate(() => ({ ...localStorage }));
    expect(stored[`kelm_onboarding_completed_v1:${user.id}`]).toBe("true");
    // The access token only in the page's memory, the refresh token handed to the native side.
    const me = rig.standIns.cloud.requestsTo("GET", "/api/user/me").at(-1)!;
    expect(me.headers.authorization).toMatch(/^Bearer access-/);
    const kept = host.calls("plugin:credentials|write");
    expect(kept).toHaveLength(1);
    expect(kept[0].token).toMatch(/^refresh-/);
    const storage = JSON.stringify([
      stored,
      await page.evaluate(() => ({ ...sessionStorage })),
      await context.cookies(),
    ]);
    expect(storage).not.toContain(String(me.headers.authorization).slice(7));
    expect(storage).not.toContain(String(kept[0].token));
    await waitFor(
      () => rig.standIns.relay.socketCount(link.relaySessionId),
      (count) => count === 0,
    );
    expect(errors).toStrictEqual([]);
  });

  it.each([
    [
      "keeps it only in its memory",
      () => ({ keptUntilExit: "the keyring refused it: the collection is locked" }),
      "the keyring refused it: the collection is locked",
    ],
    [
      "refuses it",
      () => {
        throw new Error("the sign-in cannot be stored");
      },
      "the sign-in cannot be stored",
    ],
  ] as const)("says once that a sign-in lasts until Kelm ends when the store %s", async (_name, answer, why) => {
    const { page, host } = await openPage();
    host.handle("plugin:credentials|write", answer);
    rig.standIns.cloud.addUser({
      email: "kept@clinic.co",
      firstName: "Ines",
      lastName: "Vaz",
      memberships: [{ role: "Dentist", clinicId: "c1", companyName: "Smile", pmsSystem: "Exact", pmsUsername: null }],
    });
    await field(page).fill("kept@clinic.co");
    await send(page);
    await page.waitForSelector("[data-state=sent]");
    const { relaySessionId } = rig.standIns.cloud.outbox.at(-1)!;
    await rig.standIns.relay.waitForSocket(relaySessionId);
    expect(rig.standIns.cloud.clickLoginLink("kept@clinic.co")).toBe(1);
    await page.waitForSelector("[data-screen=main]");

    const notice = page.locator("[data-sonner-toast][data-type=warning]");
    await notice.waitFor();
    expect(await notice.locator("[data-title]").textContent()).toBe(
      "You will need to sign in again the next time Kelm starts",
    );
    expect(await notice.locator("[data-description]").textContent()).toBe(
      `This sign-in lasts until Kelm ends: it could not be saved on this computer (${why}).`,
    );
    // The user is signed in all the same, and told only once.
    expect(await page.locator("[data-screen=main]").count()).toBe(1);
    expect(host.calls("plugin:credentials|write")).toHaveLength(1);
    expect(await notice.count()).toBe(1);
  });

  it("'Use a different email' closes the socket, so the old session's link does nothing", async () => {
    const { page } = await openPage();
    await field(page).fill("second@clinic.co");
    let link = "";
    const stop = rig.standIns.cloud.listenForMail((mail: { link: string }) => (link = mail.link));
    await send(page);
    await page.waitForSelector("[data-state=sent]");
    stop();
    const { relaySessionId } = rig.standIns.cloud.outbox.at(-1)!;
    await rig.standIns.relay.waitForSocket(relaySessionId);

    await page.getByRole("button", { name: "Use a different email" }).click();
    await page.waitForSelector("[data-state=form]");
    expect(await field(page).inputValue()).toBe("second@clinic.co");
    await waitFor(
      () => rig.standIns.relay.socketCount(relaySessionId),
      (count) => count === 0,
    );
    const logins = rig.standIns.cloud.requestsTo("POST", "/api/auth/login").length;
    expect(rig.standIns.cloud.clickLoginLink("second@clinic.co")).toBe(0);
    // Opened, the link is not answered as if a Kelm had heard it.
    const opened = await fetch(link);
    expect(opened.status).toBe(409);
    expect(await opened.text()).toBe("No Kelm window is waiting for this link: send a new one from Kelm.");
    expect(rig.standIns.cloud.requestsTo("POST", "/api/auth/login")).toHaveLength(logins);
  });

  it("a refused login token returns to the form by itself, with the service's text", async () => {
    const { page } = await openPage();
    await field(page).fill("third@clinic.co");
    await send(page);
    await page.waitForSelector("[data-state=sent]");
    const { relaySessionId } = rig.standIns.cloud.outbox.at(-1)!;
    await rig.standIns.relay.waitForSocket(relaySessionId);
    rig.standIns.relay.send(relaySessionId, { type: "auth:success", token: "forged" });
    await waitFor(
      () =>
        rig.standIns.cloud
          .requestsTo("POST", "/api/auth/login")
          .filter((r) => (r.json as { token: string }).token === "forged").length,
      (n) => n === 1,
    );
    await page.waitForSelector("[data-screen=login] [data-state=form]");
    expect(await alertText(page)).toBe("Invalid or expired login token");
    expect(await field(page).inputValue()).toBe("third@clinic.co");
    await waitFor(
      () => rig.standIns.relay.socketCount(relaySessionId),
      (count) => count === 0,
    );
    expect(await page.evaluate(() => localStorage.getItem("kelm_access_token"))).toBeNull();
  });
});

describe("a login link opened the instant it is mailed", () => {
  it("signs in each time, on one socket", async () => {
    const { cloud, relay } = rig.standIns;
    const answers: Promise<{ status: number; text: string }>[] = [];
    // As a mail reader that opens the link at once: it is asked for before the cloud has even
    // answered the page's request for it.
    const stop = cloud.listenForMail(({ link }: { link: string }) => {
      answers.push(fetch(link).then(async (res) => ({ status: res.status, text: await res.text() })));
    });
    try {
      for (let round = 1; round <= 3; round += 1) {
        const { page } = await openPage();
        await field(page).fill(`at-once-${round}@clinic.co`);
        await send(page);
        await waitFor(
          () => answers.length,
          (n) => n === round,
        );
        const { relaySessionId } = cloud.outbox.at(-1)!;
        expect(await answers[round - 1], `round ${round}`).toStrictEqual({
          status: 200,
          text: expect.stringContaining("Login link opened: return to Kelm."),
        });
        await page.waitForSelector("[data-screen=profile]");
        expect(relay.upgrades.filter((up) => up.session === relaySessionId && up.role === "desktop")).toHaveLength(1);
        await context.close();
      }
    } finally {
      stop();
    }
  });
});

describe("a kept sign-in", () => {
  it("that the keyring is slow to give shows the frame, says what it waits for, and signs in when it comes", async () => {
    const user = rig.standIns.cloud.addUser({
      email: "slow-keyring@clinic.co",
      firstName: "Rosa",
      lastName: "Mendes",
      memberships: [{ role: "Dentist", clinicId: "c1", companyName: "Smile", pmsSystem: "Exact", pmsUsername: null }],
    });
    const { refreshToken } = rig.standIns.cloud.issueTokens(user.id);
    let answer: (token: string) => void = () => undefined;
    const host = new TestHost().handle(
      "plugin:credentials|read",
      () =>
        new Promise<string>((resolve) => {
          answer = resolve;
        }),
    );
    context = await rig.browser.newContext({ viewport: { width: 1080, height: 750 } });
    await host.attach(context, rig.standIns.pageSettings);
    await context.addInitScript((id) => localStorage.setItem(`kelm_onboarding_completed_v1:${id}`, "true"), user.id);
    const page = await context.newPage();
    await page.goto(`${rig.site.url}/index.html`);

    const notice = page.locator("[data-sonner-toast][data-type=loading]");
    await notice.waitFor();
    expect(await notice.locator("[data-title]").textContent()).toBe("Waiting for the system keyring");
    expect(await notice.locator("[data-description]").textContent()).toBe(
      "Kelm is opening the sign-in saved on this computer. If the keyring asks for its password, unlock it to continue.",
    );
    // Not a blank window: the frame is there while the read is still out.
    await page.getByRole("button", { name: "Get Started" }).waitFor();
    expect(host.calls("plugin:credentials|read")).toHaveLength(1);

    answer(refreshToken);
    await page.waitForSelector("[data-screen=main]");
    await waitFor(
      () => notice.count(),
      (count) => count === 0,
    );
  });
  it.each([
    ["locked", "the keyring that holds it is locked", "The system keyring is locked"],
    ["silent", "the keyring did not answer within 10 s", "The system keyring is not answering"],
  ] as const)(
    "that a %s keyring keeps unread is said, with Try again and no new sign-in over it",
    async (_kind, reason, title) => {
      const user = rig.standIns.cloud.addUser({
        email: `unread-${_kind}@clinic.co`,
        firstName: "Lena",
        lastName: "Park",
        memberships: [{ role: "Dentist", clinicId: "c1", companyName: "Smile", pmsSystem: "Exact", pmsUsername: null }],
      });
      const { refreshToken } = rig.standIns.cloud.issueTokens(user.id);
      // The file's earlier tests sent links of their own.
      const linksBefore = rig.standIns.cloud.requestsTo("POST", "/api/auth/send-login").length;
      let opened = false;
      const host = new TestHost().handle("plugin:credentials|read", () => {
        if (!opened) throw new Error(reason);
        return refreshToken;
      });
      context = await rig.browser.newContext({ viewport: { width: 1080, height: 750 } });
      await host.attach(context, rig.standIns.pageSettings);
      await context.addInitScript((id) => localStorage.setItem(`kelm_onboarding_completed_v1:${id}`, "true"), user.id);
      const page = await context.newPage();
      await page.goto(`${rig.site.url}/index.html`);

      const screen = page.locator("[data-screen=kept-sign-in-unread]");
      await screen.waitFor();
      expect(await screen.locator("h1").textContent()).toBe(title);
      expect(await screen.getByRole("status").textContent()).toBe(reason);
      expect(await screen.getByText("Signing in again replaces the sign-in the keyring keeps.").count()).toBe(1);
      // Neither the welcome nor the sign-in form: nothing starts a sign-in over the kept one unsaid.
      expect(await page.getByRole("button", { name: "Get Started" }).count()).toBe(0);
      expect(await page.locator("[data-screen=login]").count()).toBe(0);
      await page.screenshot({ path: screenshotPath(`keyring-${_kind}`) });

      // Still shut: asked again, said again.
      await page.getByRole("button", { name: "Try again" }).click();
      await waitFor(
        () => host.calls("plugin:credentials|read").length,
        (n) => n === 2,
      );
      await page.getByRole("button", { name: "Try again" }).waitFor();
      expect(await screen.locator("h1").textContent()).toBe(title);

      // Opened: the kept sign-in signs in, no new one was asked for.
      opened = true;
      await page.getByRole("button", { name: "Try again" }).click();
      await page.waitForSelector("[data-screen=main]");
      expect(rig.standIns.cloud.requestsTo("POST", "/api/auth/send-login")).toHaveLength(linksBefore);
      expect(host.calls("plugin:credentials|write")).toHaveLength(0);
    },
  );

  it("that the keyring keeps unread may be replaced by a new sign-in once the user chooses so", async () => {
    const host = new TestHost().handle("plugin:credentials|read", () => {
      throw new Error("the keyring that holds it is locked");
    });
    context = await rig.browser.newContext({ viewport: { width: 1080, height: 750 } });
    await host.attach(context, rig.standIns.pageSettings);
    const page = await context.newPage();
    await page.goto(`${rig.site.url}/index.html`);
    await page.locator("[data-screen=kept-sign-in-unread]").waitFor();
    await page.getByRole("button", { name: "Sign in again instead" }).click();
    await page.getByRole("button", { name: "Get Started" }).waitFor();
  });
});
