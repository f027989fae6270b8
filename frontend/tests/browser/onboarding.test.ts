// A new user's way through the onboarding on the built page, against the stand-ins:
// welcome, sign-in by the mailed link, profile, perio layout, microphone, completion,
// home; then sign-out to the welcome and a second sign-in straight to home.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { DIST, screenshotPath, waitFor } from "./support";
import { openApp, signOutBy, useAppRig } from "./app-support";

const rig = useAppRig(DIST);

const backLink = (page: Page) => page.locator("[data-screen=onboarding-step] button", { hasText: "Back" });

async function signIn(page: Page, email: string) {
  await page.getByPlaceholder("Enter your email address").fill(email);
  await page.getByRole("button", { name: "Send login link" }).click();
  await page.waitForSelector("[data-screen=login] [data-state=sent]");
  const { relaySessionId } = rig.standIns.cloud.outbox.at(-1)!;
  await rig.standIns.relay.waitForSocket(relaySessionId);
  expect(rig.standIns.cloud.clickLoginLink(email)).toBe(1);
}

async function choose(page: Page, trigger: string, option: string) {
  await page.locator(trigger).click();
  await page.getByRole("option", { name: option }).click();
}

describe("onboarding", () => {
  it("takes a new user from the welcome to home, and a returning user straight home", async () => {
    const email = `new-${Date.now()}@clinic.co`;
    const user = rig.standIns.cloud.addUser({
      email,
      memberships: [{ role: "", clinicId: "c42", companyName: "Smile Dental", pmsSystem: "", pmsUsername: null }],
    });
    const { context, page, errors } = await openApp(rig, { signedIn: false });
    try {
      // Welcome.
      await page.waitForSelector("[data-screen=welcome]");
      expect(await page.getByRole("heading", { name: "Welcome to Kelm" }).count()).toBe(1);
      expect(
        await page.getByText("Your digital assistant that can listen and takeover your mundane admin.").count(),
      ).toBe(1);
      expect(await page.locator("[data-screen=welcome] p").last().textContent()).toBe(
        "By using Kelm, you agree to our Terms and have read our Privacy Policy",
      );
      for (const [name, path] of [
        ["Terms", "/terms"],
        ["Privacy Policy", "/privacy-policy"],
      ]) {
        const link = page.getByRole("link", { name });
        expect(new URL((await link.getAttribute("href"))!).pathname).toBe(path);
        expect(await link.getAttribute("target")).toBe("_blank");
        expect(await link.getAttribute("rel")).toContain("noreferrer");
      }
      await page.screenshot({ path: screenshotPath("onboarding-welcome") });

      // Sign-in, with a way back to the welcome.
      await page.getByRole("button", { name: "Get Started" }).click();
      await page.waitForSelector("[data-screen=login]");
      await backLink(page).click();
      await page.waitForSelector("[data-screen=welcome]");
      await page.getByRole("button", { name: "Get Started" }).click();
      await page.waitForSelector("[data-screen=login]");
      await signIn(page, email);

      // Profile: the first step after the sign-in, so without a way back.
      await page.waitForSelector("[data-screen=profile]");
      expect(await backLink(page).count()).toBe(0);
      expect(await page.getByRole("heading", { name: "Complete your profile" }).count()).toBe(1);
      expect(await page.getByLabel("Email").inputValue()).toBe(email);
      expect(await page.getByLabel("Company/Clinic Name").inputValue()).toBe("Smile Dental");
      await page.getByRole("button", { name: "Next" }).click();
      for (const text of [
        "First name is required",
        "Last name is required",
        "Please select a role",
        "Please select a patient management system",
      ]) {
        await page.getByText(text, { exact: true }).waitFor();
      }
      expect(rig.standIns.cloud.requestsTo("POST", "/api/user/profile")).toHaveLength(0);
      await page.screenshot({ path: screenshotPath("onboarding-profile-errors") });
      await page.getByPlaceholder("Enter your first name").fill(" Ana ");
      expect(await page.getByText("First name is required").count()).toBe(0);
      await page.getByPlaceholder("Enter your last name").fill("Ruiz");
      await choose(page, "#profile-role", "Hygienist");
      expect(await page.getByText("Please select a role").count()).toBe(0);
      await page.locator("#profile-pms").click();
      for (const name of ["Dentrix", "Dentally", "Oryx", "Eaglesoft"]) {
        const option = page.getByRole("option", { name: `${name} Coming Soon` });
        expect(await option.getAttribute("aria-disabled")).toBe("true");
      }
      await page.getByRole("option", { name: "ExACT" }).click();
      await page.getByText("EXACT Username").waitFor();
      await page.getByPlaceholder("Enter your EXACT username").fill(" aruiz ");
      await page.screenshot({ path: screenshotPath("onboarding-profile") });
      await page.getByRole("button", { name: "Next" }).click();

      // Charting layout, saved as it is picked.
      await page.waitForSelector("[data-screen=charting]");
      expect(rig.standIns.cloud.requestsTo("POST", "/api/user/profile").at(-1)!.raw.toString()).toBe(
        JSON.stringify({
          firstName: "Ana",
          lastName: "Ruiz",
          email,
          role: "Hygienist",
          clinicId: "c42",
          companyName: "Smile Dental",
          pmsSystem: "Exact",
          pmsUsername: "aruiz",
        }),
      );
      expect(await page.getByRole("heading", { name: "Configure your perio layout" }).count()).toBe(1);
      expect(await backLink(page).count()).toBe(1);
      await page.locator("[data-jaw=upper] [data-value=palatal]").click();
      await waitFor(
        () => page.locator("[data-jaw=upper] [data-value=palatal]").getAttribute("aria-pressed"),
        (pressed) => pressed === "true",
      );
      await waitFor(
        () => page.locator("[data-jaw=lower] [data-value=lingual]").isEnabled(),
        (enabled) => enabled,
      );
      await page.locator("[data-jaw=lower] [data-value=lingual]").click();
      await waitFor(
        () => rig.standIns.cloud.settings.get(user.id),
        (saved) => saved?.perioUpperTopLocation === "palatal" && saved?.perioLowerTopLocation === "lingual",
      );
      await page.screenshot({ path: screenshotPath("onboarding-charting") });
      await page.getByRole("button", { name: "Next" }).click();

      // Microphone.
      await page.waitForSelector("[data-screen=mic-info]");
      expect(await page.getByRole("heading", { name: "Use your microphone anywhere" }).count()).toBe(1);
      expect(await page.getByAltText("Microphone usage illustration").count()).toBe(1);
      await page.screenshot({ path: screenshotPath("onboarding-mic") });
      await backLink(page).click();
      await page.waitForSelector("[data-screen=charting]");
      await page.getByRole("button", { name: "Next" }).click();
      await page.getByRole("button", { name: "Next" }).click();

      // Completion: two presses start once.
      await page.waitForSelector("[data-screen=complete]");
      expect(await page.getByRole("heading", { name: "You're all set" }).count()).toBe(1);
      expect(await backLink(page).count()).toBe(0);
      await page.screenshot({ path: screenshotPath("onboarding-complete") });
      const reads = rig.standIns.cloud.requestsTo("GET", "/api/user/me").length;
      await page.getByRole("button", { name: "Start using Kelm" }).dblclick();
      await page.waitForSelector("[data-screen=home]");
      expect(rig.standIns.cloud.requestsTo("GET", "/api/user/me").length - reads).toBeLessThanOrEqual(1);
      expect(await page.evaluate((id) => localStorage.getItem(`kelm_onboarding_completed_v1:${id}`), user.id)).toBe(
        "true",
      );

      // Log out to the welcome; signing in again goes straight home.
      await signOutBy(page, () => page.getByRole("button", { name: "Log out" }).click());
      await page.waitForSelector("[data-screen=welcome]");
      expect(await page.evaluate(() => localStorage.getItem("kelm_access_token"))).toBeNull();
      await page.getByRole("button", { name: "Get Started" }).click();
      await signIn(page, email);
      await page.waitForSelector("[data-screen=home]");
      expect(await page.locator("[data-screen=onboarding-step]").count()).toBe(0);
      expect(errors).toStrictEqual([]);
    } finally {
      await context.close();
    }
  });

  it("a signed-in user with names but without the flag starts at the perio layout", async () => {
    const { context, page } = await openApp(rig, { onboarded: false });
    try {
      await page.waitForSelector("[data-screen=charting]");
      expect(await backLink(page).count()).toBe(0);
    } finally {
      await context.close();
    }
  });

  it("a failed profile save shows its text under the role and keeps the form", async () => {
    const { context, page } = await openApp(rig, {
      user: { firstName: "", lastName: "" },
      onboarded: false,
    });
    try {
      await page.waitForSelector("[data-screen=profile]");
      rig.standIns.cloud.faults.add({
        method: "POST",
        path: "/api/user/profile",
        status: 500,
        body: { error: "Profile store down" },
      });
      await page.getByPlaceholder("Enter your first name").fill("Ana");
      await page.getByPlaceholder("Enter your last name").fill("Ruiz");
      await page.getByRole("button", { name: "Next" }).click();
      await page.getByRole("alert").getByText("Profile store down").waitFor();
      expect(await page.getByPlaceholder("Enter your first name").inputValue()).toBe("Ana");
    } finally {
      rig.standIns.cloud.faults.clear();
      await context.close();
    }
  });
});
