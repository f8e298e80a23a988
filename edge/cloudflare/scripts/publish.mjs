// Publishes products and the issued-ID list to the deployed edge, or to a
// local state directory. See usage below and docs/edge.md.
import { readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { resolve } from "node:path";

import { findStampTool, indexFile, openEdgeModule, parseArguments } from "./common.mjs";
import { openTarget } from "./targets.mjs";
import { publishIssuedIds, publishProduct } from "../src/publishing.js";

const USAGE = `Usage: npm run publish-product -- [--product NAME=PATH ...] [--file-name NAME]
           [--issued-ids FILE] [--local DIR] [--stamp-tool PATH] [--config wrangler.toml]

Indexes each file with affiliate-stamp, uploads the file and its index to R2
under the file's SHA-256 (R2 verifies each part's checksum), and switches the
product's mapping in KV to them once R2 holds them. --issued-ids makes the
published IDs exactly the file's (one ID a line). Remotely it needs
R2_ACCOUNT_ID, R2_ACCESS_KEY_ID and R2_SECRET_ACCESS_KEY, and wrangler logged
in for KV; --local DIR publishes into Miniflare's R2 and KV kept in DIR.
`;

function fail(message) {
  process.stderr.write(`publish: ${message}\n`);
  process.exit(2);
}

// Paths are the caller's: npm runs scripts in edge/cloudflare, and says
// where it was started in INIT_CWD.
const here = process.env.INIT_CWD ?? process.cwd();
const options = parseArguments(process.argv.slice(2), {
  single: ["--file-name", "--issued-ids", "--local", "--stamp-tool", "--config"],
  repeated: ["--product"],
  flags: ["--help"],
}, fail);
if (options["--help"]) {
  process.stdout.write(USAGE);
  process.exit(0);
}
const products = (options["--product"] ?? []).map((value) => {
  const equals = value.indexOf("=");
  if (equals <= 0) fail(`--product takes NAME=PATH, not "${value}"`);
  return { name: value.slice(0, equals), path: resolve(here, value.slice(equals + 1)) };
});
if (products.length === 0 && options["--issued-ids"] === undefined) fail(`nothing to publish\n${USAGE}`);
if (options["--file-name"] !== undefined && products.length !== 1) {
  fail("--file-name names the download of one --product");
}

let target = null;
try {
  const stampTool = products.length > 0 ? findStampTool(
    options["--stamp-tool"] ? resolve(here, options["--stamp-tool"]) : process.env.AFFILIATE_STAMP,
  ) : null;
  const edge = await openEdgeModule();
  target = await openTarget({
    local: options["--local"] && resolve(here, options["--local"]),
    config: options["--config"] && resolve(here, options["--config"]),
  });
  for (const product of products) {
    const indexBytes = await indexFile(stampTool, product.path, tmpdir());
    const mapping = await publishProduct(target.store, edge, {
      product: product.name,
      path: product.path,
      indexBytes,
      fileName: options["--file-name"],
    });
    process.stdout.write(
      `${product.name}: ${mapping.file_name}, ${mapping.size} bytes, sha256 ${mapping.sha256}, etag ${mapping.etag}\n`,
    );
  }
  if (options["--issued-ids"] !== undefined) {
    const list = new Uint8Array(await readFile(resolve(here, options["--issued-ids"])));
    const { total, added, removed } = await publishIssuedIds(target.store.keys, edge, list);
    process.stdout.write(`issued IDs: ${total} (${added} added, ${removed} revoked)\n`);
  }
} catch (error) {
  await target?.close();
  fail(error.cause ? `${error.message} (${error.cause.message ?? error.cause})` : error.message);
}
await target?.close();
