// The Worker on this machine, as local.sh runs it: Miniflare (workerd) with
// local R2 and KV in a state directory, each product published into them as
// to the real edge, then served on HOST:PORT until SIGTERM. Nothing leaves
// the machine: no cf object is fetched, no account is asked for.
//
// node scripts/local-edge.mjs --listen HOST:PORT --product NAME=PATH [--product ...]
//   [--issued-ids FILE] [--cache-control VALUE] --stamp-tool PATH --wasm PATH --state DIR
//   [--front MODULE]  (a module under edge/cloudflare in front of the Worker: the benchmark's floor)
import { readFile } from "node:fs/promises";
import { Log, LogLevel, Miniflare } from "miniflare";

import { indexFile, openEdgeModule, parseArguments, workerOptions } from "./common.mjs";
import { BindingKeys, BindingObjects } from "../src/binding_store.js";
import { publishIssuedIds, publishProduct } from "../src/publishing.js";

function fail(message) {
  process.stderr.write(`local.sh: ${message}\n`);
  process.exit(2);
}

const options = parseArguments(process.argv.slice(2), {
  single: ["--listen", "--issued-ids", "--cache-control", "--stamp-tool", "--wasm", "--state", "--front"],
  repeated: ["--product"],
}, fail);
const listen = options["--listen"] ?? "127.0.0.1:8080";
const colon = listen.lastIndexOf(":");
const host = listen.slice(0, colon).replace(/^\[|\]$/g, "");
const port = Number(listen.slice(colon + 1));
if (colon < 0 || !Number.isInteger(port) || port < 0 || port > 65535) {
  fail(`--listen takes HOST:PORT, not "${listen}"`);
}
const products = (options["--product"] ?? []).map((value) => {
  const equals = value.indexOf("=");
  if (equals <= 0) fail(`--product takes NAME=PATH, not "${value}"`);
  return { name: value.slice(0, equals), path: value.slice(equals + 1) };
});
if (products.length === 0) fail("no --product given");
for (const required of ["--stamp-tool", "--wasm", "--state"]) {
  if (!options[required]) fail(`${required} is required`);
}

const mf = new Miniflare({
  ...workerOptions({
    wasm: options["--wasm"],
    cacheControl: options["--cache-control"],
    requireIssuedIds: options["--issued-ids"] !== undefined,
    main: options["--front"],
  }),
  host,
  port,
  cf: false,
  r2Persist: `${options["--state"]}/r2`,
  kvPersist: `${options["--state"]}/kv`,
  log: new Log(LogLevel.WARN),
});

try {
  const edge = await openEdgeModule(options["--wasm"]);
  const store = {
    objects: new BindingObjects(await mf.getR2Bucket("FILES")),
    keys: new BindingKeys(await mf.getKVNamespace("PRODUCTS")),
  };
  for (const product of products) {
    const indexBytes = await indexFile(options["--stamp-tool"], product.path, options["--state"]);
    const mapping = await publishProduct(store, edge, {
      product: product.name,
      path: product.path,
      indexBytes,
    });
    process.stderr.write(
      `${JSON.stringify({ event: "published", product: product.name, sha256: mapping.sha256 })}\n`,
    );
  }
  if (options["--issued-ids"] !== undefined) {
    await publishIssuedIds(store.keys, edge, new Uint8Array(await readFile(options["--issued-ids"])));
  }
  const url = await mf.ready;
  process.stderr.write(`${JSON.stringify({ event: "listening", address: url.host })}\n`);
} catch (error) {
  await mf.dispose();
  fail(error.cause ? `${error.message} (${error.cause.message ?? error.cause})` : error.message);
}
