// Lists (and with --delete removes) the objects of versions no product
// maps to any more. See usage below and docs/edge.md.
import { resolve } from "node:path";

import { parseArguments } from "./common.mjs";
import { openTarget } from "./targets.mjs";
import { collect } from "../src/collecting.js";

const USAGE = `Usage: npm run collect -- [--grace-hours HOURS] [--delete] [--local DIR] [--config wrangler.toml]

Lists each digest whose file or index is in R2 but that no product's mapping
names, with the time it was left (or uploaded). Those left longer ago than the
grace period (24 hours unless told) are deletable; --delete deletes them.
`;

function fail(message) {
  process.stderr.write(`collect: ${message}\n`);
  process.exit(2);
}

// Paths are the caller's: npm runs scripts in edge/cloudflare, and says
// where it was started in INIT_CWD.
const here = process.env.INIT_CWD ?? process.cwd();
const options = parseArguments(process.argv.slice(2), {
  single: ["--grace-hours", "--local", "--config"],
  repeated: [],
  flags: ["--delete", "--help"],
}, fail);
if (options["--help"]) {
  process.stdout.write(USAGE);
  process.exit(0);
}
const graceHours = Number(options["--grace-hours"] ?? 24);
if (!(graceHours >= 0)) fail(`--grace-hours takes a number of hours, not "${options["--grace-hours"]}"`);

let target = null;
try {
  target = await openTarget({
    local: options["--local"] && resolve(here, options["--local"]),
    config: options["--config"] && resolve(here, options["--config"]),
  });
  const found = await collect(target.store, { graceMs: graceHours * 3600e3, remove: options["--delete"] === true });
  for (const { digest, since, deletable } of found) {
    const state = deletable ? (options["--delete"] ? "deleted" : "deletable") : "kept (in its grace period)";
    process.stdout.write(`${digest} unmapped since ${new Date(since).toISOString()}: ${state}\n`);
  }
  process.stdout.write(`${found.length} unmapped, ${found.filter((f) => f.deletable).length} past the grace period\n`);
} catch (error) {
  await target?.close();
  fail(error.cause ? `${error.message} (${error.cause.message ?? error.cause})` : error.message);
}
await target?.close();
