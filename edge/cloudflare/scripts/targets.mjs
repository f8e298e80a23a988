// Where the publishing commands read and write: a local state directory
// (Miniflare's R2 and KV, as local.sh and `--local DIR` use), or the
// deployed bucket through R2's S3 API and the namespace through wrangler.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { Log, LogLevel, Miniflare } from "miniflare";

import { compatibilityDate, root } from "./common.mjs";
import { BindingKeys, BindingObjects } from "../src/binding_store.js";
import { S3Objects } from "../src/s3_objects.js";
import { WranglerKeys } from "../src/wrangler_keys.js";

export const CREDENTIALS = ["R2_ACCOUNT_ID", "R2_ACCESS_KEY_ID", "R2_SECRET_ACCESS_KEY"];

// The bucket wrangler.toml names.
async function bucketName(config) {
  const text = await readFile(config, "utf8");
  const bucket = /\[\[r2_buckets\]\][^[]*?bucket_name\s*=\s*"([^"]+)"/s.exec(text)?.[1];
  if (!bucket) throw new Error(`${config} names no R2 bucket`);
  return bucket;
}

// Returns { store: { objects, keys }, close }.
export async function openTarget({ local, config = join(root, "wrangler.toml"), env = process.env }) {
  if (local !== undefined) {
    // Only the bindings are used: a Worker of nothing but them.
    const miniflare = new Miniflare({
      modules: true,
      script: "export default { fetch: () => new Response(null, { status: 404 }) };",
      compatibilityDate,
      r2Buckets: ["FILES"],
      kvNamespaces: ["PRODUCTS"],
      cf: false,
      r2Persist: join(local, "r2"),
      kvPersist: join(local, "kv"),
      log: new Log(LogLevel.WARN),
    });
    return {
      store: {
        objects: new BindingObjects(await miniflare.getR2Bucket("FILES")),
        keys: new BindingKeys(await miniflare.getKVNamespace("PRODUCTS")),
      },
      close: () => miniflare.dispose(),
    };
  }
  const missing = CREDENTIALS.filter((name) => !env[name]);
  if (missing.length > 0) {
    throw new Error(
      `remote publishing needs R2's S3 API credentials in ${missing.join(", ")} ` +
        "(an R2 API token with Object Read & Write on the bucket; see docs/edge.md)",
    );
  }
  return {
    store: {
      objects: new S3Objects({
        endpoint: env.R2_ENDPOINT ?? `https://${env.R2_ACCOUNT_ID}.r2.cloudflarestorage.com`,
        bucket: await bucketName(config),
        accessKeyId: env.R2_ACCESS_KEY_ID,
        secretAccessKey: env.R2_SECRET_ACCESS_KEY,
      }),
      keys: new WranglerKeys({ wrangler: [join(root, "node_modules", ".bin", "wrangler")], config }),
    },
    close: async () => {},
  };
}
