// Runs the stand-ins until interrupted and prints their addresses as one JSON line:
//   node tests/standins/serve.mjs [--cloud PORT] [--relay PORT] [--store PORT]
//                                 [--speech-key KEY --model-key KEY] [--until-stdin-ends]
//                                 [--user EMAIL [--audio FILE]] [--state FILE]
// With the two keys it also runs the speech and model stand-ins, which answer one scripted
// perio dictation whatever is said, so the program can chart without outside services.
// Every login link the cloud "mails" is printed: on standard error on a line of its own for a
// person to open, and as a JSON line {"mail": {email, link}} on standard output. With
// --until-stdin-ends they stop when standard input closes, so that they end with whatever holds
// it open. An account that signs up gets a default note template ("Clinical note"), as the
// service gives a new account; a note is written under the chosen template's headings. The
// page's settings lead its Terms and Privacy links to the cloud, which serves the two pages.
// --user plants a returning user with a complete profile, a default note template and an
// appointment "Copy Demo" whose note is ready; with --audio, an appointment "Audio Demo" too,
// whose recording is FILE (WebM, or MP4 by its name).
// --state keeps the cloud's and the object store's records and the three ports in FILE, the
// stored objects' bodies in the folder "objects" beside it: a later run with the same FILE
// starts where this one ended (signed-in sessions included).
// KELM_STANDIN_STORE_BPS: the object store reads each upload at that many bits per second at
// most, as a slow line would (unset or empty: full speed; anything but a whole number above 0
// stops the start with an error). The loopback's buffers still take some 4 MB of an upload at
// once (its 64 KiB segments make the sender's socket buffer that large): a sender sees that
// much sent before the store has read it, and its answer comes that much later.
// KELM_STANDIN_STORE_STOP=BYTES:SECONDS: after BYTES of each upload the object store reads nothing
// for SECONDS, as a line that stops, then goes on at its rate (unset or empty: no stop; anything
// but two whole numbers above 0 stops the start with an error).
import { existsSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { startStandIns } from "./cloud.mjs";
import { startModel } from "./model.mjs";
import { SettingError } from "./object-store.mjs";
import { UPPER_BUCCAL_CHART, UPPER_BUCCAL_DICTATION as DICTATION } from "./perio-chart.mjs";
import { startSpeech } from "./speech.mjs";

const args = process.argv.slice(2);
const valueOf = (name) => {
  const index = args.indexOf(`--${name}`);
  return index >= 0 ? args[index + 1] : undefined;
};
const portOf = (name) => Number(valueOf(name) ?? 0);

const print = (line) => console.log(JSON.stringify(line));
const stateFile = valueOf("state");
const saved = stateFile && existsSync(stateFile) ? JSON.parse(readFileSync(stateFile, "utf8")) : undefined;
const options = (ports) => ({
  ...ports,
  state: saved,
  // A new account starts with a default note template, so that an appointment can be started.
  firstTemplate: { name: "Clinical note", body: "## Findings\n\n## Treatment\n\n## Plan\n" },
  // Recordings and documents in files beside the state file, each written once.
  ...(stateFile ? { storeFolder: join(dirname(stateFile), "objects") } : {}),
  onMail: ({ email, link }) => {
    console.error(`\n==> LOGIN LINK for ${email} (open it in any browser to sign in):\n${link}\n`);
    print({ mail: { email, link } });
  },
});
const asked = { cloud: portOf("cloud"), relay: portOf("relay"), store: portOf("store") };
let standIns;
try {
  // The ports of the last run, so that the addresses the records hold still lead somewhere.
  standIns = await startStandIns(options(saved?.ports ?? asked));
} catch (failure) {
  if (failure instanceof SettingError) {
    console.error(`stand-ins: ${failure.message}`);
    process.exit(2);
  }
  if (!saved?.ports || failure?.code !== "EADDRINUSE") throw failure;
  standIns = await startStandIns(options(asked));
}

const planted = valueOf("user");
if (planted && ![...standIns.cloud.users.values()].some((user) => user.email === planted)) {
  const user = standIns.cloud.addUser({
    email: planted,
    firstName: "Ana",
    lastName: "Ruiz",
    memberships: [
      { role: "Dentist", clinicId: "c1", companyName: "Smile Dental", pmsSystem: "Exact", pmsUsername: null },
    ],
  });
  standIns.cloud.addTemplate(user.id, { name: "Check-up", body: "## Notes\n", isDefault: true });
  standIns.cloud.addAppointment(user.id, {
    patientName: "Copy Demo",
    durationSec: 300,
    note: "## Plan\n\nFloss daily\n",
  });
  const recording = valueOf("audio");
  if (recording) {
    standIns.cloud.addAppointment(user.id, {
      patientName: "Audio Demo",
      note: "## Plan\n\nListen back\n",
      audio: { body: readFileSync(recording), contentType: recording.endsWith(".mp4") ? "audio/mp4" : "audio/webm" },
    });
  }
}

const speechKey = valueOf("speech-key");
const modelKey = valueOf("model-key");
let speech = null;
let model = null;
if (speechKey && modelKey) {
  [speech, model] = await Promise.all([
    startSpeech({ key: speechKey, port: portOf("speech") }),
    startModel({
      key: modelKey,
      port: portOf("model"),
      // The chart for the request that carries the dictation; nothing for anything else.
      respond: (call) =>
        JSON.stringify(call.body).includes(DICTATION) ? JSON.stringify(UPPER_BUCCAL_CHART) : undefined,
    }),
  ]);
  // Live captions: a greeting, then the dictation again every four seconds of audio, so
  // that perio mode hears it whenever it is started.
  const live = [{ transcript: "Good morning.", isFinal: true }];
  for (let i = 0; i < 200; i += 1) live.push({ transcript: DICTATION, isFinal: true });
  speech.script(live, { seconds: 4 });
  speech.setPrerecorded({ transcript: DICTATION, duration: 4 });
}

let written = "";
const save = () => {
  if (!stateFile) return;
  const port = (url) => Number(new URL(url).port);
  const text = JSON.stringify({
    ports: { cloud: port(standIns.cloud.url), relay: port(standIns.relay.url), store: port(standIns.store.url) },
    ...standIns.state(),
  });
  if (text === written) return;
  writeFileSync(`${stateFile}.new`, text);
  renameSync(`${stateFile}.new`, stateFile);
  written = text;
};
save();
if (stateFile) setInterval(save, 1000).unref();
const stop = async () => {
  save();
  await Promise.all([standIns.close(), speech?.close(), model?.close()]);
  process.exit(0);
};
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
if (args.includes("--until-stdin-ends")) {
  process.stdin.on("end", stop);
  process.stdin.on("error", stop);
  process.stdin.resume();
}
// Ready only now: the planted state is saved and a stop saves it again, so a caller that stops
// the stand-ins as soon as it has their addresses loses nothing.
print({
  cloud: standIns.cloud.url,
  relay: standIns.relay.url,
  store: standIns.store.url,
  ...(speech && model ? { speech: speech.url, modelApiBase: model.apiBase } : {}),
  pageSettings: { ...standIns.pageSettings, ...(speech ? { speechOrigin: speech.url } : {}) },
});
