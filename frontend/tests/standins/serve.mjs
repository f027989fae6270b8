// Runs the three stand-ins until interrupted and prints their addresses as one JSON line:
//   node tests/standins/serve.mjs [--cloud PORT] [--relay PORT] [--store PORT]
import { startStandIns } from "./cloud.mjs";

const args = process.argv.slice(2);
const portOf = (name) => {
  const index = args.indexOf(`--${name}`);
  return index >= 0 ? Number(args[index + 1]) : 0;
};
const standIns = await startStandIns({ cloud: portOf("cloud"), relay: portOf("relay"), store: portOf("store") });
console.log(
  JSON.stringify({
    cloud: standIns.cloud.url,
    relay: standIns.relay.url,
    store: standIns.store.url,
    pageSettings: standIns.pageSettings,
  }),
);
const stop = async () => {
  await standIns.close();
  process.exit(0);
};
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
