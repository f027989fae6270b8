// The cloud REST service on loopback, with every endpoint the page calls under "/api":
// e-mail-link sign-in (through the relay stand-in), token renewal, the user and its
// settings, usage, appointments with their documents and runs, note templates and chat.
// Uploads and documents live in the object-store stand-in behind presigned addresses. Beside
// them, the product web site's Terms and Privacy pages, for the page's links to them.

import { randomUUID } from "node:crypto";
import { router, sendJson, sendText, startServer } from "./http-kit.mjs";

const DEFAULT_SETTINGS = { perioUpperTopLocation: "buccal", perioLowerTopLocation: "buccal", schemaVersion: 1 };
const token = (kind) => `${kind}-${randomUUID()}`;
const now = () => new Date().toISOString();
// How long an opened login link waits for the desktop that got it to sign in.
const LINK_TAKEN_BOUND_MS = 60_000;

// What fills a heading of the template that the transcript does not go under.
const OTHER_SECTION = "Nothing dictated for this section.";
const NOTHING_DICTATED = "Nothing was dictated.";

/**
 * The note, written plainly where the service has a model write it, so that a reader can
 * tell what to expect: the template's headings (its Markdown "#" lines) in its order, the
 * whole transcript under the first and OTHER_SECTION under each other one. The template's
 * other lines are guidance for a writer and are left out. Without a template, or with one
 * that has no heading, the note is the transcript alone.
 * @param {string | undefined} templateBody
 * @param {string} transcript
 */
function noteFromTemplate(templateBody, transcript) {
  const said = transcript.trim() || NOTHING_DICTATED;
  const headings = String(templateBody ?? "")
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => /^#{1,6}\s+\S/.test(line));
  if (headings.length === 0) return `${said}\n`;
  return headings.map((heading, i) => `${heading}\n\n${i === 0 ? said : OTHER_SECTION}\n`).join("\n");
}

/**
 * @param {{ relay: Awaited<ReturnType<typeof import("./relay.mjs").startRelay>>,
 *           store: Awaited<ReturnType<typeof import("./object-store.mjs").startObjectStore>>,
 *           port?: number,
 *           onMail?: (mail: { email: string, link: string }) => void,
 *           state?: object,
 *           firstTemplate?: { name: string, body: string } }} deps
 * `state` is what state() of an earlier run returned: its users, sessions and records.
 * `firstTemplate` is the default note template an account gets when it signs up, as the
 * service gives every new account one.
 */
export async function startCloud({ relay, store, port = 0, onMail, state, firstTemplate }) {
  const users = new Map(); // id -> user
  const loginTokens = new Map(); // token -> { userId, relaySessionId }
  const accessTokens = new Map(); // token -> userId
  const refreshTokens = new Map(); // token -> userId
  const settings = new Map(); // userId -> record
  const appointments = new Map(); // id -> { ownerId, record }
  const templates = new Map(); // id -> { ownerId, record }
  const conversations = new Map(); // id -> { ownerId, title, updatedAt, messages: Map }
  const documents = new Map(); // `${appointmentId}/${group}/${kind}` -> object key
  const usage = { batches: [], costEvents: [] };
  // Note generation as the service runs it: "generating" for a number of reads of the
  // appointment, then "ready" with the note or "failed". The default is ready at once.
  const noteScripts = new Map(); // appointmentId -> { reads, outcome, markdown }
  let nextNoteScript = null;
  const outbox = []; // login links sent: { email, relaySessionId, token }
  const mailListeners = new Set(onMail ? [onMail] : []);
  const redeemers = new Map(); // login token -> Set of what opened links wait on
  const fingerprints = []; // fingerprints seen by login and refresh
  const kept = { users, accessTokens, refreshTokens, settings, appointments, templates, conversations, documents };
  if (state) {
    for (const [name, entries] of Object.entries(state.maps ?? {})) {
      for (const [key, value] of entries) {
        if (name === "conversations") value.messages = new Map(value.messages);
        kept[name]?.set(key, value);
      }
    }
    usage.batches.push(...(state.usage?.batches ?? []));
    usage.costEvents.push(...(state.usage?.costEvents ?? []));
  }

  /** @param {{ email: string, firstName?: string, lastName?: string, memberships?: object[] }} fields */
  function addUser({ email, firstName = "", lastName = "", memberships = [] }) {
    const existing = [...users.values()].find((user) => user.email === email);
    if (existing) return existing;
    const user = { id: randomUUID(), email, firstName, lastName, memberships };
    users.set(user.id, user);
    return user;
  }

  function addTemplate(userId, { name, body: text = "", isDefault = false }) {
    const template = { id: randomUUID(), name, body: text, isDefault, createdAt: now(), updatedAt: now() };
    templates.set(template.id, { ownerId: userId, record: template });
    return template;
  }

  function issueTokens(userId) {
    const accessToken = token("access");
    const refreshToken = token("refresh");
    accessTokens.set(accessToken, userId);
    refreshTokens.set(refreshToken, userId);
    return { accessToken, refreshToken };
  }

  function userOf(record, res) {
    const header = record.headers.authorization ?? "";
    const userId = header.startsWith("Bearer ") ? accessTokens.get(header.slice(7)) : undefined;
    if (!userId || !users.has(userId)) {
      sendJson(res, 401, { error: "Unauthorized" });
      return null;
    }
    return users.get(userId);
  }

  /** Wraps a handler that needs the signed-in user. */
  const authed = (handler) => (record, res) => {
    const user = userOf(record, res);
    if (user) return handler(record, res, user);
  };

  function ownAppointment(record, res, user) {
    const entry = appointments.get(record.params.id);
    if (!entry || entry.ownerId !== user.id) {
      sendJson(res, 404, { error: "Not found" });
      return null;
    }
    return entry.record;
  }

  function ownConversation(record, res, user) {
    const entry = conversations.get(record.params.id);
    if (!entry || entry.ownerId !== user.id) {
      sendJson(res, 404, { error: "Conversation not found" });
      return null;
    }
    return entry;
  }

  function writeNote(appointment, markdown) {
    const key = `notes/${appointment.id}.md`;
    store.put(key, markdown, "text/markdown");
    appointment.noteUrl = store.presignGet(key);
  }

  /**
   * The template a note is written from: the one named, which must be the user's own (null
   * when it is not), else the user's default, else none (undefined).
   */
  function noteTemplate(userId, templateId) {
    if (templateId !== undefined && templateId !== null) {
      const entry = templates.get(String(templateId));
      return entry && entry.ownerId === userId ? entry.record : null;
    }
    const own = [...templates.values()].filter((entry) => entry.ownerId === userId).map((entry) => entry.record);
    return own.find((template) => template.isDefault) ?? own[0] ?? undefined;
  }

  /** Starts generating the appointment's note by the script given, or the next one set. */
  function generateNote(appointment, markdown) {
    const script = nextNoteScript ?? { reads: 0, outcome: "ready" };
    delete appointment.noteUrl;
    if (script.reads <= 0 && script.outcome === "ready") {
      writeNote(appointment, script.markdown ?? markdown);
      appointment.notesStatus = "ready";
      return;
    }
    appointment.notesStatus = "generating";
    noteScripts.set(appointment.id, { ...script, markdown: script.markdown ?? markdown });
  }

  /** One read of the appointment while its note is generating brings the script a step on. */
  function advanceNote(appointment) {
    const script = noteScripts.get(appointment.id);
    if (!script) return;
    if (script.reads > 0) {
      script.reads -= 1;
      return;
    }
    noteScripts.delete(appointment.id);
    if (script.outcome === "ready") {
      writeNote(appointment, script.markdown);
      appointment.notesStatus = "ready";
    } else {
      appointment.notesStatus = "failed";
    }
  }

  const signedType = (mimeType) =>
    String(mimeType ?? "")
      .split(";")[0]
      .trim() || "application/octet-stream";
  const body = (record) => (record.json && typeof record.json === "object" ? record.json : {});

  const handle = router([
    // --- sign-in ---
    [
      "POST",
      "/api/auth/send-login",
      (record, res) => {
        const { email, relaySessionId } = body(record);
        if (typeof email !== "string" || !email.includes("@") || typeof relaySessionId !== "string") {
          return sendJson(res, 400, { error: "email and relaySessionId are required" });
        }
        const signingUp = ![...users.values()].some((known) => known.email === email);
        const user = addUser({ email });
        if (signingUp && firstTemplate) addTemplate(user.id, { ...firstTemplate, isDefault: true });
        const loginToken = token("login");
        loginTokens.set(loginToken, { userId: user.id, relaySessionId });
        outbox.push({ email, relaySessionId, token: loginToken });
        const mail = { email, link: `${base.url}/login-link/${encodeURIComponent(loginToken)}` };
        for (const listener of mailListeners) listener(mail);
        sendJson(res, 200, { sent: true });
      },
    ],
    [
      // The mailed link, opened in any browser: the relay tells the waiting desktop. It is
      // answered as opened only once a desktop that got it has signed in with its token, since
      // a socket can take a message and drop it (one the page was closing); every such socket
      // gone, or no sign-in for long, and it is not.
      "GET",
      "/login-link/:token",
      async (record, res) => {
        const link = outbox.find((entry) => entry.token === record.params.token);
        if (!link) return sendText(res, 404, "This login link is not known.");
        let bound;
        let heard;
        const redeemed = new Promise((resolve) => (heard = resolve));
        if (!redeemers.has(link.token)) redeemers.set(link.token, new Set());
        redeemers.get(link.token).add(heard);
        let delivery = { reached: 0, gone: Promise.resolve() };
        try {
          delivery = relay.deliver(link.relaySessionId, { type: "auth:success", token: link.token });
        } catch {
          // A session the relay does not know reaches nobody.
        }
        const taken =
          delivery.reached > 0 &&
          (await Promise.race([
            redeemed.then(() => true),
            delivery.gone.then(() => false),
            new Promise((resolve) => {
              bound = setTimeout(resolve, LINK_TAKEN_BOUND_MS, false);
              bound.unref?.();
            }),
          ]));
        clearTimeout(bound);
        redeemers.get(link.token)?.delete(heard);
        if (!taken) return sendText(res, 409, "No Kelm window is waiting for this link: send a new one from Kelm.");
        sendText(res, 200, "<!doctype html><title>Kelm</title><p>Login link opened: return to Kelm.</p>", "text/html");
      },
    ],
    [
      "POST",
      "/api/auth/login",
      (record, res) => {
        const { token: loginToken, machineFingerprint } = body(record);
        const login = loginTokens.get(loginToken);
        if (!login) return sendJson(res, 401, { error: "Invalid or expired login token" });
        loginTokens.delete(loginToken);
        for (const heard of redeemers.get(loginToken) ?? []) heard();
        fingerprints.push(machineFingerprint);
        sendJson(res, 200, { ...issueTokens(login.userId), user: users.get(login.userId) });
      },
    ],
    [
      "POST",
      "/api/auth/refresh",
      (record, res) => {
        const { refreshToken, machineFingerprint } = body(record);
        const userId = refreshTokens.get(refreshToken);
        if (!userId) return sendJson(res, 401, { error: "Invalid refresh token" });
        fingerprints.push(machineFingerprint);
        const accessToken = token("access");
        accessTokens.set(accessToken, userId);
        sendJson(res, 200, { accessToken });
      },
    ],
    // --- user ---
    ["GET", "/api/user/me", authed((_r, res, user) => sendJson(res, 200, user))],
    [
      "POST",
      "/api/user/profile",
      authed((record, res, user) => {
        const p = body(record);
        user.firstName = p.firstName ?? user.firstName;
        user.lastName = p.lastName ?? user.lastName;
        user.memberships = [
          {
            role: p.role ?? "",
            clinicId: p.clinicId || user.memberships[0]?.clinicId || randomUUID(),
            companyName: p.companyName || null,
            pmsSystem: p.pmsSystem ?? "",
            pmsUsername: p.pmsUsername || null,
          },
        ];
        sendJson(res, 200, { ok: true });
      }),
    ],
    [
      "GET",
      "/api/user/settings",
      authed((_r, res, user) => sendJson(res, 200, settings.get(user.id) ?? DEFAULT_SETTINGS)),
    ],
    [
      "PATCH",
      "/api/user/settings",
      authed((record, res, user) => {
        const next = { ...(settings.get(user.id) ?? DEFAULT_SETTINGS), ...body(record) };
        settings.set(user.id, next);
        sendJson(res, 200, next);
      }),
    ],
    // --- usage ---
    [
      "POST",
      "/api/usage/batch",
      authed((record, res) => {
        usage.batches.push(record.json);
        sendJson(res, 200, { ok: true });
      }),
    ],
    [
      "POST",
      "/api/usage/cost-events",
      authed((record, res) => {
        if (!Array.isArray(record.json)) return sendJson(res, 400, { error: "Expected an array of cost events" });
        usage.costEvents.push(...record.json);
        sendJson(res, 200, { accepted: record.json.length });
      }),
    ],
    // --- appointments ---
    [
      "POST",
      "/api/appointments",
      authed((_r, res, user) => {
        const id = randomUUID();
        appointments.set(id, {
          ownerId: user.id,
          record: { id, patientName: null, startedAt: now(), durationSec: 0, notesStatus: null, transcript: "" },
        });
        sendJson(res, 201, { appointmentId: id });
      }),
    ],
    [
      "GET",
      "/api/appointments",
      authed((_r, res, user) =>
        sendJson(res, 200, {
          items: [...appointments.values()]
            .filter((a) => a.ownerId === user.id)
            .map((a) => a.record)
            .reverse(),
        }),
      ),
    ],
    [
      "GET",
      "/api/appointments/:id",
      authed((record, res, user) => {
        const appointment = ownAppointment(record, res, user);
        if (!appointment) return;
        sendJson(res, 200, appointment);
        advanceNote(appointment);
      }),
    ],
    [
      "PATCH",
      "/api/appointments/:id",
      authed((record, res, user) => {
        const appointment = ownAppointment(record, res, user);
        if (!appointment) return;
        appointment.patientName = body(record).patientName ?? appointment.patientName;
        sendJson(res, 200, { ok: true });
      }),
    ],
    [
      "DELETE",
      "/api/appointments/:id",
      authed((record, res, user) => {
        if (!ownAppointment(record, res, user)) return;
        appointments.delete(record.params.id);
        sendJson(res, 204);
      }),
    ],
    [
      "POST",
      "/api/appointments/:id/end",
      authed((record, res, user) => {
        const appointment = ownAppointment(record, res, user);
        if (!appointment) return;
        const { transcript, noteTemplateId, durationSec } = body(record);
        // Checked before anything is kept: an unknown template leaves the appointment as it was.
        const template = noteTemplate(user.id, noteTemplateId);
        if (template === null) return sendJson(res, 404, { error: "Template not found" });
        appointment.transcript = transcript ?? "";
        appointment.noteTemplateId = noteTemplateId;
        // An end sent later than the appointment's (a kept recording) states the recording's length.
        appointment.durationSec =
          typeof durationSec === "number" && Number.isFinite(durationSec) && durationSec >= 0
            ? Math.round(durationSec)
            : Math.round((Date.now() - Date.parse(appointment.startedAt)) / 1000);
        generateNote(appointment, noteFromTemplate(template?.body, appointment.transcript));
        sendJson(res, 200, { ok: true });
      }),
    ],
    [
      "PUT",
      "/api/appointments/:id/note",
      authed((record, res, user) => {
        const appointment = ownAppointment(record, res, user);
        if (!appointment) return;
        const key = `notes/${appointment.id}.md`;
        store.put(key, String(body(record).markdown ?? ""), "text/markdown");
        appointment.noteUrl = store.presignGet(key);
        sendJson(res, 200, { ok: true });
      }),
    ],
    [
      "POST",
      "/api/appointments/:id/regenerate-note",
      authed((record, res, user) => {
        const appointment = ownAppointment(record, res, user);
        if (!appointment) return;
        // The template chosen at the end, as it reads now; one deleted since is an error.
        const template = noteTemplate(user.id, appointment.noteTemplateId);
        if (template === null) return sendJson(res, 404, { error: "Template not found" });
        generateNote(appointment, noteFromTemplate(template?.body, appointment.transcript ?? ""));
        sendJson(res, 202, { ok: true });
      }),
    ],
    [
      "POST",
      "/api/appointments/:id/audio-upload-url",
      authed((record, res, user) => {
        const appointment = ownAppointment(record, res, user);
        if (!appointment) return;
        const { extension, mimeType, prefix } = body(record);
        if (typeof extension !== "string" || typeof mimeType !== "string") {
          return sendJson(res, 400, { error: "extension and mimeType are required" });
        }
        const s3Key = `appointments/${appointment.id}/${prefix ? `${prefix}/` : ""}${randomUUID()}.${extension}`;
        const contentType = signedType(mimeType);
        if (!prefix) appointment.audioUrl = store.presignGet(s3Key);
        sendJson(res, 200, { url: store.presignPut(s3Key, contentType), contentType, s3Key });
      }),
    ],
    [
      "POST",
      "/api/appointments/:id/audio-download-url",
      authed((record, res, user) => {
        if (!ownAppointment(record, res, user)) return;
        const { s3Key } = body(record);
        if (typeof s3Key !== "string" || !s3Key.startsWith(`appointments/${record.params.id}/`)) {
          return sendJson(res, 403, { error: "Key does not belong to this appointment" });
        }
        sendJson(res, 200, { url: store.presignGet(s3Key) });
      }),
    ],
    ...["transcripts", "extractions"].flatMap((group) => [
      [
        "PUT",
        `/api/appointments/:id/${group}/:kind`,
        authed((record, res, user) => {
          if (!ownAppointment(record, res, user)) return;
          const key = `appointments/${record.params.id}/${group}/${record.params.kind}.json`;
          const content = group === "transcripts" ? String(body(record).markdown ?? "") : JSON.stringify(record.json);
          store.put(key, content, group === "transcripts" ? "text/markdown" : "application/json");
          documents.set(`${record.params.id}/${group}/${record.params.kind}`, key);
          sendJson(res, 200, { ok: true });
        }),
      ],
      [
        "GET",
        `/api/appointments/:id/${group}/:kind`,
        authed((record, res, user) => {
          if (!ownAppointment(record, res, user)) return;
          const key = documents.get(`${record.params.id}/${group}/${record.params.kind}`);
          if (!key) return sendJson(res, 404, { error: "Not found" });
          sendJson(res, 200, { url: store.presignGet(key) });
        }),
      ],
    ]),
    [
      "POST",
      "/api/appointments/:id/workflow-runs",
      authed((record, res, user) => {
        const appointment = ownAppointment(record, res, user);
        if (!appointment) return;
        const { workflowId, executionId } = body(record);
        const runs = (appointment.workflowRuns ??= []).filter((run) => run.workflowId !== workflowId);
        runs.push({ workflowId, executionId, status: "pending", startedAt: now() });
        appointment.workflowRuns = runs;
        sendJson(res, 201, { ok: true });
      }),
    ],
    [
      "PATCH",
      "/api/appointments/:id/workflow-runs/:workflowId",
      authed((record, res, user) => {
        const appointment = ownAppointment(record, res, user);
        if (!appointment) return;
        const run = appointment.workflowRuns?.find((r) => r.workflowId === record.params.workflowId);
        if (!run) return sendJson(res, 404, { error: "Not found" });
        const { status, error } = body(record);
        Object.assign(run, { status, completedAt: now() }, error ? { error } : {});
        sendJson(res, 200, { ok: true });
      }),
    ],
    [
      "DELETE",
      "/api/appointments/:id/workflow-runs/:workflowId",
      authed((record, res, user) => {
        const appointment = ownAppointment(record, res, user);
        if (!appointment) return;
        appointment.workflowRuns = (appointment.workflowRuns ?? []).filter(
          (r) => r.workflowId !== record.params.workflowId,
        );
        sendJson(res, 204);
      }),
    ],
    // --- note templates ---
    [
      "GET",
      "/api/note-templates",
      authed((_r, res, user) =>
        sendJson(res, 200, {
          items: [...templates.values()].filter((t) => t.ownerId === user.id).map((t) => t.record),
        }),
      ),
    ],
    [
      "POST",
      "/api/note-templates",
      authed((record, res, user) => {
        const { name, body: text, setDefault } = body(record);
        const template = {
          id: randomUUID(),
          name: name ?? "",
          body: text ?? "",
          isDefault: false,
          createdAt: now(),
          updatedAt: now(),
        };
        templates.set(template.id, { ownerId: user.id, record: template });
        if (setDefault) makeDefault(user.id, template.id);
        sendJson(res, 201, template);
      }),
    ],
    [
      "PATCH",
      "/api/note-templates/:id",
      authed((record, res, user) => {
        const entry = templates.get(record.params.id);
        if (!entry || entry.ownerId !== user.id) return sendJson(res, 404, { error: "Template not found" });
        const change = body(record);
        if (change.setDefault === true) makeDefault(user.id, entry.record.id);
        if (typeof change.name === "string") entry.record.name = change.name;
        if (typeof change.body === "string") entry.record.body = change.body;
        entry.record.updatedAt = now();
        sendJson(res, 200, entry.record);
      }),
    ],
    [
      "DELETE",
      "/api/note-templates/:id",
      authed((record, res, user) => {
        const entry = templates.get(record.params.id);
        if (!entry || entry.ownerId !== user.id) return sendJson(res, 404, { error: "Template not found" });
        if (entry.record.isDefault) return sendJson(res, 400, { error: "The default template cannot be deleted" });
        templates.delete(record.params.id);
        sendJson(res, 204);
      }),
    ],
    // --- chat ---
    [
      "GET",
      "/api/chat/conversations",
      authed((_r, res, user) =>
        sendJson(res, 200, {
          entries: [...conversations.entries()]
            .filter(([, c]) => c.ownerId === user.id)
            .map(([id, c]) => ({ id, title: c.title, updatedAt: c.updatedAt })),
        }),
      ),
    ],
    [
      "POST",
      "/api/chat/conversations",
      authed((record, res, user) => {
        const { id, title } = body(record);
        if (typeof id !== "string" || !id) return sendJson(res, 400, { error: "id is required" });
        if (conversations.has(id)) return sendJson(res, 409, { error: "Conversation exists" });
        conversations.set(id, { ownerId: user.id, title: title ?? null, updatedAt: now(), messages: new Map() });
        sendJson(res, 201, { id });
      }),
    ],
    [
      "GET",
      "/api/chat/conversations/:id",
      authed((record, res, user) => {
        const c = ownConversation(record, res, user);
        if (c)
          sendJson(res, 200, {
            id: record.params.id,
            title: c.title,
            updatedAt: c.updatedAt,
            messages: [...c.messages.values()],
          });
      }),
    ],
    [
      "PATCH",
      "/api/chat/conversations/:id",
      authed((record, res, user) => {
        const c = ownConversation(record, res, user);
        if (!c) return;
        c.title = body(record).title ?? c.title;
        sendJson(res, 200, { ok: true });
      }),
    ],
    [
      "DELETE",
      "/api/chat/conversations/:id",
      authed((record, res, user) => {
        if (!ownConversation(record, res, user)) return;
        conversations.delete(record.params.id);
        sendJson(res, 204);
      }),
    ],
    [
      "POST",
      "/api/chat/conversations/:id/messages",
      authed((record, res, user) => {
        const c = ownConversation(record, res, user);
        if (!c) return;
        const message = body(record);
        const earlier = c.messages.get(message.id);
        c.messages.set(message.id, { ...message, createdAt: earlier?.createdAt ?? now() });
        c.updatedAt = now();
        sendJson(res, 201, { ok: true });
      }),
    ],
    [
      "POST",
      "/api/chat/conversations/:id/messages/:messageId/audio-upload-url",
      authed((record, res, user) => {
        if (!ownConversation(record, res, user)) return;
        const { extension, mimeType } = body(record);
        const s3Key = `chat/${record.params.id}/${record.params.messageId}.${extension ?? "webm"}`;
        const contentType = signedType(mimeType);
        sendJson(res, 200, { url: store.presignPut(s3Key, contentType), s3Key, contentType });
      }),
    ],
    [
      "GET",
      "/api/chat/conversations/:id/messages/:messageId/audio",
      authed((record, res, user) => {
        const c = ownConversation(record, res, user);
        if (!c) return;
        const key = c.messages.get(record.params.messageId)?.audioS3Key;
        if (!key) return sendJson(res, 404, { error: "Not found" });
        sendJson(res, 200, { url: store.presignGet(key) });
      }),
    ],
    [
      "POST",
      "/api/chat/audio-download-url",
      authed((record, res) => {
        const { s3Key } = body(record);
        if (typeof s3Key !== "string") return sendJson(res, 400, { error: "s3Key is required" });
        sendJson(res, 200, { url: store.presignGet(s3Key) });
      }),
    ],
    // --- the product's web site, whose origin the page's Terms and Privacy links lead to ---
    ...[
      ["/terms", "Terms"],
      ["/privacy-policy", "Privacy Policy"],
    ].map(([path, title]) => [
      "GET",
      path,
      (_r, res) =>
        sendText(
          res,
          200,
          `<!doctype html><html lang="en"><meta charset="utf-8"><title>Kelm ${title}</title>` +
            `<h1>Kelm ${title}</h1><p>The demo's stand-in for the web site's ${title} page.</p></html>`,
          "text/html; charset=utf-8",
        ),
    ]),
    ["GET", "/health", (_r, res) => sendText(res, 200, "ok")],
  ]);

  function makeDefault(userId, templateId) {
    for (const entry of templates.values()) {
      if (entry.ownerId === userId) entry.record.isDefault = entry.record.id === templateId;
    }
  }

  const base = await startServer("cloud", handle, { port });

  return {
    ...base,
    apiBase: `${base.url}/api`,
    users,
    settings,
    appointments,
    templates,
    conversations,
    usage,
    outbox,
    fingerprints,
    /** Hears every login link as it is mailed, before the request is answered; returns its removal. */
    listenForMail(listener) {
      mailListeners.add(listener);
      return () => void mailListeners.delete(listener);
    },
    addUser,
    issueTokens,
    /** What a later run starts from (JSON-ready). */
    state() {
      const maps = {};
      for (const [name, map] of Object.entries(kept)) {
        maps[name] = [...map].map(([key, value]) =>
          name === "conversations" ? [key, { ...value, messages: [...value.messages] }] : [key, value],
        );
      }
      return { maps, usage };
    },
    /** Adds a template of the user, as the service would hold it. */
    addTemplate,
    /**
     * How the next note generations (end or regenerate) go: `reads` reads of the
     * appointment answer "generating", then the note is "ready" (with `markdown` when
     * given) or "failed". null: ready at once.
     */
    scriptNoteGeneration(script) {
      nextNoteScript = script;
    },
    /** Starts the appointment's note generation now, by the script set. */
    generateNote(appointmentId, markdown) {
      const entry = appointments.get(appointmentId);
      if (!entry) throw new Error(`cloud stand-in: no appointment ${appointmentId}`);
      generateNote(entry.record, markdown);
    },
    /**
     * Plants an appointment of the user as the service would hold it; `audio` ({body,
     * contentType}) is stored and linked, `note` is stored as its ready note,
     * `perioExtraction` and `perioTranscript` as its stored perio documents.
     */
    addAppointment(userId, { audio, note, perioExtraction, perioTranscript, ...fields } = {}) {
      const id = randomUUID();
      const record = {
        id,
        patientName: null,
        startedAt: now(),
        durationSec: 0,
        notesStatus: null,
        transcript: "",
        workflowRuns: [],
        ...fields,
      };
      if (audio) {
        const key = `appointments/${id}/${randomUUID()}.webm`;
        store.put(key, audio.body, audio.contentType ?? "audio/webm");
        record.audioUrl = store.presignGet(key, 24 * 3600_000);
      }
      if (note !== undefined) {
        writeNote(record, note);
        record.notesStatus = "ready";
      }
      const documentsOf = [
        ["extractions", perioExtraction === undefined ? undefined : JSON.stringify(perioExtraction)],
        ["transcripts", perioTranscript],
      ];
      for (const [group, content] of documentsOf) {
        if (content === undefined) continue;
        const key = `appointments/${id}/${group}/perio.json`;
        store.put(key, content, group === "transcripts" ? "text/markdown" : "application/json");
        documents.set(`${id}/${group}/perio`, key);
      }
      appointments.set(id, { ownerId: userId, record });
      return record;
    },
    /** The user opens the last login link mailed to this address: the relay tells the desktop. */
    clickLoginLink(email) {
      const link = [...outbox].reverse().find((entry) => entry.email === email);
      if (!link) throw new Error(`cloud stand-in: no login link was sent to ${email}`);
      return relay.send(link.relaySessionId, { type: "auth:success", token: link.token });
    },
    /** Every access token issued so far stops working; refresh tokens keep working. */
    expireAccessTokens() {
      accessTokens.clear();
    },
    revokeRefreshTokens() {
      refreshTokens.clear();
    },
  };
}

/**
 * The three stand-ins together, wired to each other.
 * @param {{ cloud?: number, relay?: number, store?: number,
 *           onMail?: (mail: { email: string, link: string }) => void,
 *           state?: { cloud?: object, store?: object }, storeFolder?: string,
 *           firstTemplate?: { name: string, body: string } }} [ports]
 * `state` is what state() of an earlier run returned; `storeFolder` keeps the object store's
 * bodies in files there; `firstTemplate` is startCloud's.
 */
export async function startStandIns(ports = {}) {
  const { startRelay } = await import("./relay.mjs");
  const { startObjectStore } = await import("./object-store.mjs");
  // What started before a failure closes again, so that no port stays taken.
  /** @type {{ close(): Promise<void> }[]} */
  const started = [];
  const closeStarted = async (failure) => {
    await Promise.all(started.map((server) => server.close()));
    throw failure;
  };
  const store = await startObjectStore({ port: ports.store, state: ports.state?.store, folder: ports.storeFolder });
  started.push(store);
  const relay = await startRelay({ port: ports.relay }).catch(closeStarted);
  started.push(relay);
  const cloud = await startCloud({
    relay,
    store,
    port: ports.cloud,
    onMail: ports.onMail,
    state: ports.state?.cloud,
    firstTemplate: ports.firstTemplate,
  }).catch(closeStarted);
  return {
    cloud,
    relay,
    store,
    /** What the page needs to reach them (window.__KELM_SETTINGS__); the cloud serves the web site's pages. */
    pageSettings: { apiOrigin: cloud.url, relayOrigin: relay.url, websiteOrigin: cloud.url },
    state() {
      return { cloud: cloud.state(), store: store.state() };
    },
    async close() {
      await Promise.all([cloud.close(), relay.close(), store.close()]);
    },
  };
}
