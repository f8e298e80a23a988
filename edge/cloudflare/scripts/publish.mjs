// Publishes products to the deployed edge, or to a local state directory:
//
//   npm run publish-product -- --product NAME=PATH [--product ...] [--file-name NAME]
//       [--issued-ids FILE] [--local DIR] [--stamp-tool PATH] [--config wrangler.toml]
//
// Each file is indexed with affiliate-stamp, and the file and its index go
// to the bucket under the file's SHA-256; the product's mapping switches to
// them only once both are in place. Remotely this goes through wrangler and
// the account it is logged in to; with --local DIR, into Miniflare's R2 and
// KV persisted in DIR.
import { readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Log, LogLevel, Miniflare } from "miniflare";

import { indexFile, openEdgeModule, parseArguments, root, workerOptions } from "./common.mjs";
import { publishIssuedIds, publishProduct } from "../src/publishing.js";
import { BindingStore, WranglerStore } from "../src/stores.js";

function fail(message) {
  process.stderr.write(`publish: ${message}\n`);
  process.exit(2);
}

// The bucket and the namespace binding wrangler.toml names.
async function deployedNames(config) {
  const text = await readFile(config, "utf8");
  const bucket = /\[\[r2_buckets\]\][^[]*?bucket_name\s*=\s*"([^"]+)"/s.exec(text)?.[1];
  if (!bucket) fail(`${config} names no R2 bucket`);
  return { bucket, namespaceBinding: "PRODUCTS" };
}

const options = parseArguments(process.argv.slice(2), {
  single: ["--file-name", "--issued-ids", "--local", "--stamp-tool", "--config"],
  repeated: ["--product"],
}, fail);
const products = (options["--product"] ?? []).map((value) => {
  const equals = value.indexOf("=");
  if (equals <= 0) fail(`--product takes NAME=PATH, not "${value}"`);
  return { name: value.slice(0, equals), path: value.slice(equals + 1) };
});
if (products.length === 0 && options["--issued-ids"] === undefined) fail("nothing to publish");
if (options["--file-name"] !== undefined && products.length !== 1) {
  fail("--file-name names the download of one --product");
}
const stampTool =
  options["--stamp-tool"] ?? process.env.AFFILIATE_STAMP ?? join(root, "..", "..", "build", "native", "bin", "affiliate-stamp");
const config = options["--config"] ?? join(root, "wrangler.toml");

let miniflare = null;
let store;
if (options["--local"] !== undefined) {
  miniflare = new Miniflare({
    ...workerOptions(),
    cf: false,
    r2Persist: join(options["--local"], "r2"),
    kvPersist: join(options["--local"], "kv"),
    log: new Log(LogLevel.WARN),
  });
  store = new BindingStore(
    await miniflare.getR2Bucket("FILES"),
    await miniflare.getKVNamespace("PRODUCTS"),
  );
} else {
  store = new WranglerStore({
    wrangler: [join(root, "node_modules", ".bin", "wrangler")],
    config,
    ...(await deployedNames(config)),
  });
}

try {
  const edge = await openEdgeModule();
  for (const product of products) {
    const indexBytes = await indexFile(stampTool, product.path, tmpdir());
    const mapping = await publishProduct(store, edge, {
      product: product.name,
      path: product.path,
      indexBytes,
      fileName: options["--file-name"],
    });
    process.stdout.write(`${product.name}: ${mapping.file_name}, ${mapping.size} bytes, sha256 ${mapping.sha256}\n`);
  }
  if (options["--issued-ids"] !== undefined) {
    const count = await publishIssuedIds(store, edge, new Uint8Array(await readFile(options["--issued-ids"])));
    process.stdout.write(`issued IDs: ${count}\n`);
  }
} catch (error) {
  fail(error.message);
} finally {
  await miniflare?.dispose();
}
