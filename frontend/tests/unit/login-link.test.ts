// The cloud stand-in answers an opened login link as opened only when a desktop took it: one
// that signed in with its token. A desktop socket that drops the message, or none at all, gets
// the link answered as reaching no Kelm, so a test that opens links sees a lost one.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import { startStandIns } from "../standins/cloud.mjs";

type StandIns = Awaited<ReturnType<typeof startStandIns>>;
let standIns: StandIns;
beforeAll(async () => {
  standIns = await startStandIns();
});
afterAll(() => standIns.close());

const post = (url: string, body?: unknown) =>
  fetch(url, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });

type Desktop = "signs in" | "drops it" | "none";

async function openLink(desktop: Desktop, email: string) {
  const { cloud, relay } = standIns;
  const { sessionId } = await (await post(`${relay.url}/api/sessions`)).json();
  let socket: WebSocket | undefined;
  if (desktop !== "none") {
    socket = new WebSocket(`${relay.url.replace(/^http/, "ws")}/ws?session=${sessionId}&role=desktop`);
    await new Promise((resolve, reject) => socket!.once("open", resolve).once("error", reject));
    socket.on("message", (data) => {
      const { token } = JSON.parse(String(data));
      if (desktop === "signs in") void post(`${cloud.apiBase}/auth/login`, { token, machineFingerprint: "ab" });
      else socket!.close();
    });
  }
  let link = "";
  const stop = cloud.listenForMail((mail: { email: string; link: string }) => {
    if (mail.email === email) link = mail.link;
  });
  try {
    expect((await post(`${cloud.apiBase}/auth/send-login`, { email, relaySessionId: sessionId })).status).toBe(200);
  } finally {
    stop();
  }
  const answer = await fetch(link);
  socket?.close();
  return { status: answer.status, text: await answer.text() };
}

describe("an opened login link", () => {
  it.each([
    ["signs in", 200, "Login link opened: return to Kelm."],
    ["drops it", 409, "No Kelm window is waiting for this link: send a new one from Kelm."],
    ["none", 409, "No Kelm window is waiting for this link: send a new one from Kelm."],
  ] as const)("with a desktop that %s is answered %d", async (desktop, status, text) => {
    const answer = await openLink(desktop, `link-${desktop.replace(" ", "-")}@clinic.co`);
    expect(answer.status).toBe(status);
    expect(answer.text).toContain(text);
  });
});
