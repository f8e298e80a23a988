// Publishing as it runs remotely, against servers of this machine: R2's S3
// API played by s3rver behind a proxy that checks each body's SHA-256 as R2
// does, KV through wrangler's own local store, and collecting old versions
// from local R2 and KV. Environment: AFFILIATE_STAMP, AFFILIATE_WRITE_TEST_PE.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { request as httpRequest, createServer } from "node:http";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { Log, LogLevel, Miniflare } from "miniflare";
import S3rver from "s3rver";

import { indexFile, openEdgeModule, root } from "../scripts/common.mjs";
import { BindingKeys, BindingObjects } from "../src/binding_store.js";
import { collect } from "../src/collecting.js";
import { fileKey, indexKey, mappingKey } from "../src/published.js";
import { checkFileName, publishIssuedIds, publishProduct } from "../src/publishing.js";
import { S3Objects } from "../src/s3_objects.js";
import { WranglerKeys } from "../src/wrangler_keys.js";

const run = promisify(execFile);
const stampTool = process.env.AFFILIATE_STAMP;
const BUCKET = "affiliate-downloads";

let work;
let edge;
let miniflare;
let keys;

async function pe(name, bytes, seed) {
  const path = join(work, name);
  await run(process.env.AFFILIATE_WRITE_TEST_PE, [path, String(bytes)]);
  const contents = await readFile(path);
  contents.write(seed, contents.length - 200, "latin1");
  await writeFile(path, contents);
  return path;
}

before(async () => {
  work = await mkdtemp(join(tmpdir(), "affiliate-publishing-test-"));
  edge = await openEdgeModule();
  miniflare = new Miniflare({
    modules: true,
    script: "export default { fetch: () => new Response('') }",
    compatibilityDate: "2025-12-01",
    r2Buckets: ["FILES"],
    kvNamespaces: ["PRODUCTS"],
    r2Persist: join(work, "r2"),
    kvPersist: join(work, "kv"),
    log: new Log(LogLevel.NONE),
  });
  keys = new BindingKeys(await miniflare.getKVNamespace("PRODUCTS"));
});

after(async () => {
  await miniflare?.dispose();
  await rm(work, { recursive: true, force: true });
});

test("file names are held to the server's rules", () => {
  for (const good of ["Setup 1.0.exe", "setup-\u00e9.exe", "a".repeat(255), "x(1)[2]{3}&'.exe"]) {
    assert.doesNotThrow(() => checkFileName(good), good);
  }
  for (const bad of ["", ".", "..", 'a"b.exe', "a\\b.exe", "a/b.exe", "a\r\nb.exe", "a\tb", "a\u007fb", "\u00e9".repeat(128)]) {
    assert.throws(() => checkFileName(bad), /file name/, JSON.stringify(bad));
  }
});

describe("through the S3 API", () => {
  let s3rver;
  let proxy;
  let endpoint;

  // R2's check: a body whose SHA-256 is not the one it is sent with is refused.
  function checkingProxy(target) {
    return createServer((incoming, outgoing) => {
      const chunks = [];
      incoming.on("data", (chunk) => chunks.push(chunk));
      incoming.on("end", () => {
        const body = Buffer.concat(chunks);
        const claimed = incoming.headers["x-amz-checksum-sha256"];
        if (claimed !== undefined && createHash("sha256").update(body).digest("base64") !== claimed) {
          outgoing.writeHead(400, { "Content-Type": "application/xml" });
          outgoing.end("<Error><Code>BadDigest</Code><Message>the SHA-256 does not match</Message></Error>");
          return;
        }
        const forward = httpRequest(
          { host: "127.0.0.1", port: target, method: incoming.method, path: incoming.url, headers: incoming.headers },
          (answer) => {
            outgoing.writeHead(answer.statusCode, answer.headers);
            answer.pipe(outgoing);
          },
        );
        forward.end(body);
      });
    });
  }

  before(async () => {
    s3rver = new S3rver({
      address: "127.0.0.1",
      port: 0,
      silent: true,
      directory: join(work, "s3rver"),
      configureBuckets: [{ name: BUCKET }],
    });
    const { port } = await s3rver.run();
    proxy = checkingProxy(port);
    await new Promise((resolve) => proxy.listen(0, "127.0.0.1", resolve));
    endpoint = `http://127.0.0.1:${proxy.address().port}`;
  });

  after(async () => {
    proxy?.close();
    await s3rver?.close();
  });

  // The client, whose requests go through `tamper` (request) on the way.
  function objects(tamper = (url, init) => [url, init]) {
    const requests = [];
    const client = new S3Objects({
      endpoint,
      bucket: BUCKET,
      accessKeyId: "S3RVER",
      secretAccessKey: "S3RVER",
      partSize: 5 << 20,
      retries: 0,
      fetch: (url, init) => {
        requests.push(`${init.method} ${new URL(url).search}`);
        return fetch(...tamper(url, init));
      },
    });
    return { client, requests };
  }

  test("a large file goes up in parts, and the mapping records R2's ETag", async () => {
    const path = await pe("multipart.exe", 12 << 20, "multipart");
    const { client, requests } = objects();
    const mapping = await publishProduct({ objects: client, keys }, edge, {
      product: "multi",
      path,
      indexBytes: await indexFile(stampTool, path, work),
    });
    assert.equal(requests.filter((r) => r.startsWith("PUT ?partNumber=")).length, 3);
    const head = await client.head(fileKey(mapping.sha256));
    assert.equal(head.etag, mapping.etag);
    const stored = await readFile(join(work, "s3rver", BUCKET, "files", `${mapping.sha256}._S3rver_object`));
    assert.ok(stored.equals(await readFile(path)), "R2 holds the file's bytes");
    assert.deepEqual(JSON.parse(await keys.get(mappingKey("multi"))), mapping);

    // Published again, the object R2 holds as the mapping recorded it stays.
    const again = objects();
    await publishProduct({ objects: again.client, keys }, edge, {
      product: "multi",
      path,
      indexBytes: await indexFile(stampTool, path, work),
    });
    assert.deepEqual(again.requests.filter((r) => r.startsWith("PUT ?part") || r === "PUT "), ["PUT "]);
  });

  test("a part damaged on its way is refused, and the mapping stays", async () => {
    const before = JSON.parse(await keys.get(mappingKey("multi")));
    const path = await pe("damaged.exe", 12 << 20, "damaged");
    const { client, requests } = objects((url, init) => {
      if (!new URL(url).search.startsWith("?partNumber=2&")) return [url, init];
      const body = new Uint8Array(init.body);
      body[1000] ^= 1;
      return [url, { ...init, body }];
    });
    await assert.rejects(
      publishProduct({ objects: client, keys }, edge, {
        product: "multi",
        path,
        indexBytes: await indexFile(stampTool, path, work),
      }),
      /BadDigest/,
    );
    assert.ok(requests.some((r) => r.startsWith("DELETE ?uploadId=")), "the upload is aborted");
    assert.deepEqual(JSON.parse(await keys.get(mappingKey("multi"))), before);
  });

  test("a small file goes up whole, with its checksum", async () => {
    const path = join(work, "small.bin");
    await writeFile(path, "a small setup body");
    const { client, requests } = objects();
    const mapping = await publishProduct({ objects: client, keys }, edge, {
      product: "small",
      path,
      indexBytes: await indexFile(stampTool, path, work),
    });
    assert.equal(requests.filter((r) => r === "PUT ").length, 2, "the file and its index");
    assert.equal(mapping.etag, createHash("md5").update("a small setup body").digest("hex"));
    const listed = await client.list("files/");
    assert.ok(listed.some((o) => o.key === fileKey(mapping.sha256) && o.size === mapping.size));
  });
});

test("wrangler's KV commands: one bulk call each way, keys with metadata", { timeout: 120000 }, async () => {
  const persist = join(work, "wrangler-state");
  await mkdir(persist, { recursive: true });
  const wranglerKeys = new WranglerKeys({
    wrangler: [join(root, "node_modules", ".bin", "wrangler")],
    config: join(root, "wrangler.toml"),
    where: ["--local", "--persist-to", persist],
  });
  const list = (ids) => Buffer.from(ids.map((id) => `${id}\n`).join(""));
  assert.deepEqual(await publishIssuedIds(wranglerKeys, edge, list(["W-1", "W-2", "W-3"])), {
    total: 3, added: 3, removed: 0,
  });
  assert.deepEqual(await publishIssuedIds(wranglerKeys, edge, list(["W-2", "W-4"])), {
    total: 2, added: 1, removed: 2,
  });
  const names = (await wranglerKeys.list("issued/")).map((k) => k.name).sort();
  const hexOf = (id) => `issued/${Buffer.from(id).toString("hex")}`;
  assert.deepEqual(names, [hexOf("W-2"), hexOf("W-4")].sort());
  await wranglerKeys.put(mappingKey("w"), '{"sha256":"x"}', { sha256: "x" });
  assert.equal(await wranglerKeys.get(mappingKey("w")), '{"sha256":"x"}');
  assert.equal(await wranglerKeys.get(mappingKey("none")), null);
  assert.deepEqual((await wranglerKeys.list("product/"))[0].metadata, { sha256: "x" });
});

test("collecting finds the digests no product maps, past their grace period", async () => {
  const objects = new BindingObjects(await miniflare.getR2Bucket("FILES"));
  const store = { objects, keys };
  const versions = [];
  for (const n of [1, 2, 3]) versions.push(await pe(`collect-${n}.exe`, 30000, `collect ${n}`));
  const publish = async (product, path, now) =>
    (await publishProduct(store, edge, { product, path, indexBytes: await indexFile(stampTool, path, work), now })).sha256;
  const hour = 3600e3;
  const start = Date.now();
  // Two products share the first version's objects.
  const v1 = await publish("col-a", versions[0], start);
  await publish("col-b", versions[0], start);
  const v2 = await publish("col-a", versions[1], start);
  const grace = { graceMs: 24 * hour };
  const unmapped = async (now) =>
    (await collect(store, { ...grace, now })).filter((e) => [v1, v2].includes(e.digest));
  assert.deepEqual(await unmapped(start + 48 * hour), [], "v1 is still col-b's");

  const v3 = await publish("col-b", versions[2], start + 10 * hour);
  const found = await unmapped(start + 20 * hour);
  assert.deepEqual(found.map((e) => [e.digest, e.deletable]), [[v1, false]], "left 10 hours ago");
  assert.equal(found[0].since, start + 10 * hour);
  await collect(store, { ...grace, now: start + 20 * hour, remove: true });
  assert.notEqual(await objects.head(fileKey(v1)), null, "nothing is deleted within the grace period");

  const late = await collect(store, { ...grace, now: start + 40 * hour, remove: true });
  assert.ok(late.some((e) => e.digest === v1 && e.deletable));
  assert.equal(await objects.head(fileKey(v1)), null);
  assert.equal(await objects.head(indexKey(v1)), null);
  for (const kept of [v2, v3]) assert.notEqual(await objects.head(fileKey(kept)), null, "mapped ones stay");
});
