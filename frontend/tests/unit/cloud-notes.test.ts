// The cloud stand-in writes an appointment's note under the headings of the template the end
// names: the whole transcript under the first, a fixed line under each other one. A template
// it cannot find is an error that leaves the appointment as it was.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startStandIns } from "../standins/cloud.mjs";

type StandIns = Awaited<ReturnType<typeof startStandIns>>;
let standIns: StandIns;
beforeAll(async () => {
  standIns = await startStandIns();
});
afterAll(() => standIns.close());

const OTHER = "Nothing dictated for this section.";
const SAID = "Upper right six, buccal three two three. Bleeding on sixteen.";

let users = 0;
function dentist(templates: { name: string; body: string; isDefault?: boolean }[]) {
  const { cloud } = standIns;
  const user = cloud.addUser({ email: `note-${++users}@clinic.co` });
  const made = templates.map((template) => cloud.addTemplate(user.id, template));
  const { accessToken } = cloud.issueTokens(user.id);
  const call = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(`${cloud.apiBase}${path}`, {
      method,
      headers: { Authorization: `Bearer ${accessToken}`, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return { status: res.status, json: text ? JSON.parse(text) : undefined };
  };
  const startAppointment = async () => (await call("POST", "/appointments")).json.appointmentId as string;
  const appointment = async (id: string) => (await call("GET", `/appointments/${id}`)).json;
  const note = async (id: string) => {
    const record = await appointment(id);
    expect(record.notesStatus).toBe("ready");
    return (await fetch(record.noteUrl)).text();
  };
  return { user, templates: made, call, startAppointment, appointment, note };
}

describe("the cloud stand-in's note", () => {
  it.each([
    {
      name: "a template's headings, its guidance left out",
      body: "# Subjective\nWhat the patient reports.\n\n# Objective\n## Assessment\n\n# Plan\n",
      transcript: SAID,
      note: `# Subjective\n\n${SAID}\n\n# Objective\n\n${OTHER}\n\n## Assessment\n\n${OTHER}\n\n# Plan\n\n${OTHER}\n`,
    },
    { name: "one heading", body: "## Notes\n", transcript: SAID, note: `## Notes\n\n${SAID}\n` },
    { name: "no heading: the transcript alone", body: "Write what was done.", transcript: SAID, note: `${SAID}\n` },
    { name: "an empty template", body: "", transcript: SAID, note: `${SAID}\n` },
    {
      name: "nothing said",
      body: "## Findings\n\n## Plan\n",
      transcript: "  ",
      note: `## Findings\n\nNothing was dictated.\n\n## Plan\n\n${OTHER}\n`,
    },
    {
      name: "a text that only looks like a heading stays out",
      body: "#hashtag\n## Findings\n",
      transcript: SAID,
      note: `## Findings\n\n${SAID}\n`,
    },
  ])("is written from the template named at the end: $name", async ({ body, transcript, note }) => {
    // The chosen template is not the default one: the note follows the choice.
    const d = dentist([
      { name: "Check-up", body: "## Summary\n", isDefault: true },
      { name: "Chosen", body },
    ]);
    const id = await d.startAppointment();
    const end = await d.call("POST", `/appointments/${id}/end`, { transcript, noteTemplateId: d.templates[1]!.id });
    expect(end.status).toBe(200);
    expect(await d.note(id)).toBe(note);
  });

  it("without a template named is written from the user's default one", async () => {
    const d = dentist([
      { name: "Other", body: "## Other\n" },
      { name: "Check-up", body: "## Notes\n## Plan\n", isDefault: true },
    ]);
    const id = await d.startAppointment();
    expect((await d.call("POST", `/appointments/${id}/end`, { transcript: SAID })).status).toBe(200);
    expect(await d.note(id)).toBe(`## Notes\n\n${SAID}\n\n## Plan\n\n${OTHER}\n`);
  });

  it("is an error, with nothing kept, for a template that is unknown or another user's", async () => {
    const other = dentist([{ name: "Theirs", body: "## Theirs\n", isDefault: true }]);
    const d = dentist([{ name: "Check-up", body: "## Notes\n", isDefault: true }]);
    for (const noteTemplateId of ["no-such-template", other.templates[0]!.id]) {
      const id = await d.startAppointment();
      const end = await d.call("POST", `/appointments/${id}/end`, { transcript: SAID, noteTemplateId });
      expect(end).toEqual({ status: 404, json: { error: "Template not found" } });
      const record = await d.appointment(id);
      expect(record).toMatchObject({ transcript: "", notesStatus: null });
      expect(record.noteUrl).toBeUndefined();
    }
  });

  it("written again follows the template as it now reads, and is an error once it is deleted", async () => {
    const d = dentist([
      { name: "Check-up", body: "## Notes\n", isDefault: true },
      { name: "Perio", body: "## Pockets\n" },
    ]);
    const perio = d.templates[1]!.id;
    const id = await d.startAppointment();
    await d.call("POST", `/appointments/${id}/end`, { transcript: SAID, noteTemplateId: perio });
    expect(await d.note(id)).toBe(`## Pockets\n\n${SAID}\n`);

    await d.call("PATCH", `/note-templates/${perio}`, { body: "## Pockets\n## Bleeding\n" });
    expect((await d.call("POST", `/appointments/${id}/regenerate-note`)).status).toBe(202);
    expect(await d.note(id)).toBe(`## Pockets\n\n${SAID}\n\n## Bleeding\n\n${OTHER}\n`);

    expect((await d.call("DELETE", `/note-templates/${perio}`)).status).toBe(204);
    const again = await d.call("POST", `/appointments/${id}/regenerate-note`);
    expect(again).toEqual({ status: 404, json: { error: "Template not found" } });
    // The note written before stays.
    expect(await d.note(id)).toBe(`## Pockets\n\n${SAID}\n\n## Bleeding\n\n${OTHER}\n`);
  });
});
