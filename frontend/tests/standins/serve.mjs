// Runs the stand-ins until interrupted and prints their addresses as one JSON line:
//   node tests/standins/serve.mjs [--cloud PORT] [--relay PORT] [--store PORT]
//                                 [--speech-key KEY --model-key KEY] [--until-stdin-ends]
//                                 [--user EMAIL]
// With the two keys it also runs the speech and model stand-ins, which answer one scripted
// perio dictation whatever is said, so the program can chart without outside services.
// Every login link the cloud "mails" is printed: on standard error for a person to open,
// and as a JSON line {"mail": {email, link}} on standard output. With --until-stdin-ends they
// stop when standard input closes, so that they end with whatever holds it open. --user plants
// a returning user with a complete profile and a default note template.
import { startStandIns } from "./cloud.mjs";
import { startModel } from "./model.mjs";
import { UPPER_RIGHT_SIX_CHART } from "./perio-chart.mjs";
import { startSpeech } from "./speech.mjs";

const args = process.argv.slice(2);
const valueOf = (name) => {
  const index = args.indexOf(`--${name}`);
  return index >= 0 ? args[index + 1] : undefined;
};
const portOf = (name) => Number(valueOf(name) ?? 0);

// The dictation: upper right six, buccal pockets three, two and three.
const DICTATION = "Upper right six, buccal three two three.";

const print = (line) => console.log(JSON.stringify(line));
const standIns = await startStandIns({
  cloud: portOf("cloud"),
  relay: portOf("relay"),
  store: portOf("store"),
  onMail: ({ email, link }) => {
    console.error(`cloud stand-in: login link for ${email} (open it to sign in): ${link}`);
    print({ mail: { email, link } });
  },
});

const planted = valueOf("user");
if (planted) {
  const user = standIns.cloud.addUser({
    email: planted,
    firstName: "Ana",
    lastName: "Ruiz",
    memberships: [
      { role: "Dentist", clinicId: "c1", companyName: "Smile Dental", pmsSystem: "Exact", pmsUsername: null },
    ],
  });
  standIns.cloud.addTemplate(user.id, { name: "Check-up", body: "## Notes\n", isDefault: true });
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
        JSON.stringify(call.body).includes(DICTATION) ? JSON.stringify(UPPER_RIGHT_SIX_CHART) : undefined,
    }),
  ]);
  // Live captions: a greeting, then the dictation again every four seconds of audio, so
  // that perio mode hears it whenever it is started.
  const live = [{ transcript: "Good morning.", isFinal: true }];
  for (let i = 0; i < 200; i += 1) live.push({ transcript: DICTATION, isFinal: true });
  speech.script(live, 16);
  speech.setPrerecorded({ transcript: DICTATION, duration: 4 });
}

print({
  cloud: standIns.cloud.url,
  relay: standIns.relay.url,
  store: standIns.store.url,
  ...(speech && model ? { speech: speech.url, modelApiBase: model.apiBase } : {}),
  pageSettings: { ...standIns.pageSettings, ...(speech ? { speechOrigin: speech.url } : {}) },
});
const stop = async () => {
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
