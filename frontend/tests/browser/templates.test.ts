// The note-template editor on the built page: making a template the default while its
// fields hold an unsaved draft.
import { afterEach, describe, expect, it } from "vitest";
import type { BrowserContext, Page } from "playwright-core";
import { DIST, screenshotPath } from "./support";
import { openApp, useAppRig } from "./app-support";

const rig = useAppRig(DIST);
let context: BrowserContext | undefined;

afterEach(async () => {
  rig.standIns.cloud.faults.clear();
  await context?.close();
  context = undefined;
});

const SAVED = { name: "Recall", body: "## Findings\n- gums\n" };
const DRAFT = { name: "Recall (new wording)", body: "## Findings\n- gums\n- plaque\n" };

/** A user with a default template and a second one, whose editor is open with a draft typed. */
async function editorWithDraft(): Promise<{ page: Page; templateId: string; errors: string[] }> {
  const opened = await openApp(rig);
  context = opened.context;
  const { cloud } = rig.standIns;
  cloud.addTemplate(opened.user.id, { name: "Check-up", body: "## Notes\n", isDefault: true });
  const template = cloud.addTemplate(opened.user.id, { ...SAVED, isDefault: false });
  const { page } = opened;
  await page.waitForSelector("[data-screen=home]");
  await page.getByRole("button", { name: "Note Templates" }).click();
  await page.getByText(SAVED.name, { exact: true }).click();
  const name = page.getByRole("textbox", { name: "Template name" });
  await name.waitFor();
  expect(await name.inputValue()).toBe(SAVED.name);
  await name.fill(DRAFT.name);
  await page.getByRole("textbox", { name: "Template body" }).fill(DRAFT.body);
  return { page, templateId: template.id, errors: opened.errors };
}

async function fields(page: Page) {
  return {
    name: await page.getByRole("textbox", { name: "Template name" }).inputValue(),
    body: await page.getByRole("textbox", { name: "Template body" }).inputValue(),
  };
}

async function setAsDefault(page: Page) {
  await page.getByRole("button", { name: "Template actions" }).click();
  await page.getByRole("menuitem", { name: "Set as default" }).click();
}

describe("the template editor's 'Set as default'", { timeout: 120_000 }, () => {
  it("moves the default mark and keeps the unsaved draft in the fields", async () => {
    const { page, templateId, errors } = await editorWithDraft();
    await setAsDefault(page);
    await page.locator("[data-sonner-toast]", { hasText: "Default template updated" }).waitFor();
    // The service now reports it as the default, so the menu goes away.
    await page.getByRole("button", { name: "Template actions" }).waitFor({ state: "detached" });
    expect(await fields(page)).toStrictEqual(DRAFT);
    await page.screenshot({ path: screenshotPath("template-set-default-draft-kept") });

    const stored = [...rig.standIns.cloud.templates.values()].map((entry) => entry.record);
    expect(stored.filter((t) => t.isDefault).map((t) => t.id)).toStrictEqual([templateId]);
    // Only the mark went to the service; the draft is still the user's to save or drop.
    expect(stored.find((t) => t.id === templateId)).toMatchObject(SAVED);

    // The draft still counts as unsaved: leaving asks first, and keeping it keeps the text.
    await page.getByRole("button", { name: "Back" }).click();
    const ask = page.getByRole("dialog");
    await ask.getByRole("heading", { name: "Discard unsaved changes?" }).waitFor();
    await ask.getByRole("button", { name: "Keep editing" }).click();
    await ask.waitFor({ state: "detached" });
    expect(await fields(page)).toStrictEqual(DRAFT);

    await page.getByRole("button", { name: "Save Template" }).click();
    await page.locator("[data-sonner-toast]", { hasText: "Template saved" }).waitFor();
    expect(rig.standIns.cloud.templates.get(templateId)!.record).toMatchObject({ ...DRAFT, isDefault: true });
    expect(errors).toStrictEqual([]);
  });

  it("shows the service's refusal and leaves the draft and the menu as they were", async () => {
    const { page, templateId } = await editorWithDraft();
    rig.standIns.cloud.faults.add({
      method: "PATCH",
      path: `/api/note-templates/${templateId}`,
      status: 503,
      body: { error: "Templates are read-only during maintenance" },
    });
    await setAsDefault(page);
    const toast = page.locator("[data-sonner-toast][data-type=error]");
    await toast.waitFor();
    expect((await toast.innerText()).split(/\n+/)).toStrictEqual([
      "Could not set default",
      "Templates are read-only during maintenance",
    ]);
    expect(await fields(page)).toStrictEqual(DRAFT);
    expect(await page.getByRole("button", { name: "Template actions" }).count()).toBe(1);
    expect(rig.standIns.cloud.templates.get(templateId)!.record).toMatchObject({ ...SAVED, isDefault: false });
  });
});
