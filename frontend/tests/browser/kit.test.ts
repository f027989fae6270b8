import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { HARNESS, TestHost, launchBrowser, screenshotPath, serveStatic, type StaticServer } from "./support";

let browser: Browser;
let site: StaticServer;

beforeAll(async () => {
  [browser, site] = await Promise.all([launchBrowser(), serveStatic(HARNESS)]);
});
afterAll(async () => {
  await browser?.close();
  await site?.close();
});

async function open(
  hash: string,
  width = 1280,
  height = 900,
): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  const context = await browser.newContext({ viewport: { width, height } });
  await new TestHost().attach(context);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(`${site.url}/index.html#${hash}`);
  return { context, page, errors };
}

const slots = (page: Page) =>
  page.evaluate(() => [
    ...new Set([...document.querySelectorAll("[data-slot]")].map((e) => e.getAttribute("data-slot"))),
  ]);

describe("the component kit", () => {
  it("renders every component and variant with its slot, and its pop-ups open", async () => {
    const { context, page, errors } = await open("kit");
    await page.waitForSelector("[data-slot=qr-code] svg");
    expect(await slots(page)).toEqual(
      expect.arrayContaining([
        "button",
        "input",
        "textarea",
        "label",
        "card",
        "card-header",
        "card-title",
        "card-description",
        "card-action",
        "card-content",
        "card-footer",
        "badge",
        "dialog-trigger",
        "dropdown-menu-trigger",
        "select-trigger",
        "select-value",
        "tabs",
        "tabs-list",
        "tabs-trigger",
        "tabs-content",
        "tooltip-trigger",
        "scroll-area",
        "scroll-area-viewport",
        "skeleton",
        "separator",
        "spinner",
        "markdown",
        "qr-code",
      ]),
    );
    const variants = await page.evaluate(() => ({
      buttons: [...document.querySelectorAll("[data-slot=button]")].map(
        (e) => `${e.getAttribute("data-variant")}/${e.getAttribute("data-size")}`,
      ),
      badges: [...document.querySelectorAll("[data-slot=badge]")].map((e) => e.getAttribute("data-variant")),
      pictures: [...document.querySelectorAll("[data-kit=pictures] img")].map(
        (e) => (e as HTMLImageElement).naturalWidth,
      ),
    }));
    for (const variant of ["default", "destructive", "outline", "secondary", "ghost", "link"]) {
      expect(variants.buttons).toContain(`${variant}/default`);
      expect(variants.badges).toContain(variant);
    }
    for (const size of ["sm", "lg", "icon", "icon-sm", "icon-lg"])
      expect(variants.buttons).toContain(`outline/${size}`);
    expect(variants.pictures).toStrictEqual([216, 133, 128, 72, 180, 1068, 1308, 169]);

    // The default button is blue-500 with 12 px corners; a disabled one is half transparent.
    const look = await page.evaluate(() => {
      const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
      return {
        primary: [
          style("[data-variant=default][data-size=default]").backgroundColor,
          style("[data-variant=default][data-size=default]").borderRadius,
        ],
        disabled: style("button:disabled").opacity,
        font: getComputedStyle(document.body).fontFamily,
        invalid: style("[data-testid=invalid-input]").borderColor,
        plain: style("#kit-name").borderColor,
      };
    });
    expect(look.primary[1]).toBe("12px");
    expect(look.primary[0]).toMatch(/oklch\(0\.623 0\.214 259|rgb\(43, 127, 255\)|rgb\(59, 130, 246\)/);
    expect(look.disabled).toBe("0.5");
    expect(look.font).toMatch(/^"?Inter Variable"?, Inter,/);
    expect(look.invalid).not.toBe(look.plain);
    await page.screenshot({ path: screenshotPath("kit"), fullPage: true });

    await page.getByRole("button", { name: "Open dialog" }).click();
    await page.waitForSelector("[data-slot=dialog-content]");
    expect(await slots(page)).toEqual(
      expect.arrayContaining([
        "dialog-overlay",
        "dialog-content",
        "dialog-header",
        "dialog-title",
        "dialog-description",
        "dialog-footer",
        "dialog-close",
      ]),
    );
    expect(await page.locator("[data-slot=dialog-content] .sr-only").textContent()).toBe("Close");
    await page.screenshot({ path: screenshotPath("kit-dialog") });
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: "Open menu" }).click();
    await page.waitForSelector("[data-slot=dropdown-menu-content]");
    expect(await page.locator("[data-slot=dropdown-menu-item][data-variant=destructive]").textContent()).toBe("Delete");
    await page.keyboard.press("Escape");

    await page.getByRole("combobox", { name: "Role" }).click();
    await page.waitForSelector("[data-slot=select-content]");
    expect(await page.locator("[data-slot=select-item]").allTextContents()).toStrictEqual(["Dentist", "Hygienist"]);
    await page.screenshot({ path: screenshotPath("kit-select") });
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: "Hover me" }).hover();
    await page.waitForSelector("[data-slot=tooltip-content]");

    await page.getByRole("button", { name: "Error toast" }).click();
    await page.waitForSelector("[data-sonner-toast][data-type=error]");
    expect(await page.locator("[data-sonner-toaster]").getAttribute("data-y-position")).toBe("bottom");
    expect(await page.locator("[data-sonner-toaster]").getAttribute("data-x-position")).toBe("right");
    expect(errors).toStrictEqual([]);
    await context.close();
  });

  it.each([
    [767, "sheet"],
    [768, "panel"],
  ])("at %i px wide the sidebar is a %s", async (width, form) => {
    const { context, page } = await open("sidebar", width, 700);
    const state = page.getByTestId("sidebar-state");
    await state.waitFor();
    expect(await state.getAttribute("data-mobile")).toBe(String(form === "sheet"));
    if (form === "sheet") {
      await page.locator("[data-slot=sidebar-trigger]").click();
      await page.waitForSelector("[data-slot=sidebar][data-mobile=true]");
      expect(await page.getByRole("dialog").getAttribute("aria-describedby")).not.toBeNull();
      expect(await page.locator("[data-slot=sheet-title]").textContent()).toBe("Sidebar");
    } else {
      expect(await page.locator("[data-slot=sidebar-container]").isVisible()).toBe(true);
    }
    await context.close();
  });

  it("Control+B and Meta+B collapse and reopen the sidebar and rewrite its cookie each time", async () => {
    const { context, page } = await open("sidebar");
    const state = page.getByTestId("sidebar-state");
    await state.waitFor();
    expect(await slots(page)).toEqual(
      expect.arrayContaining([
        "sidebar-wrapper",
        "sidebar",
        "sidebar-header",
        "sidebar-content",
        "sidebar-footer",
        "sidebar-group",
        "sidebar-group-label",
        "sidebar-group-content",
        "sidebar-menu",
        "sidebar-menu-item",
        "sidebar-menu-button",
        "sidebar-trigger",
        "sidebar-inset",
      ]),
    );
    await page.screenshot({ path: screenshotPath("kit-sidebar") });
    const cookie = async () => (await context.cookies()).find((c) => c.name === "sidebar_state");
    expect(await cookie()).toBeUndefined();

    await page.keyboard.press("Control+b");
    expect(await state.getAttribute("data-state")).toBe("collapsed");
    const written = await cookie();
    expect([written?.value, written?.path]).toStrictEqual(["false", "/"]);
    expect(Math.round(written!.expires - Date.now() / 1000)).toBeGreaterThan(604_700);

    await page.keyboard.press("Meta+b");
    expect(await state.getAttribute("data-state")).toBe("expanded");
    expect((await cookie())?.value).toBe("true");

    // The shortcut is the page's own: the browser's use of it is prevented.
    const prevented = await page.evaluate(() => {
      const event = new KeyboardEvent("keydown", { key: "b", ctrlKey: true, cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(prevented).toBe(true);
    await context.close();
  });
});
