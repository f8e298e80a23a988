// The Worker in workerd through Miniflare, over real HTTP, behind
// faulty_bindings.js: its downloads are the bytes affiliate-stamp writes,
// an index never meets another file nor is freed while in use, a stretch R2
// gets wrong cuts the download where the right bytes end, and publishing a
// new version leaves the old one's downloads alone.
// Environment: AFFILIATE_STAMP (the tool), AFFILIATE_WRITE_TEST_PE.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtemp, readFile, rm, utimes, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { Log, LogLevel, Miniflare } from "miniflare";

import { indexFile, openEdgeModule, wasmPath, workerOptions } from "../scripts/common.mjs";
import { BindingKeys, BindingObjects } from "../src/binding_store.js";
import { CACHED_INDEXES, fileKey, indexKey, mappingKey } from "../src/published.js";
import { publishIssuedIds, publishProduct } from "../src/publishing.js";
import { makePe as makeTestPe, signPe as signTestPe } from "../testing/test_files.mjs";

const run = promisify(execFile);
const stampTool = process.env.AFFILIATE_STAMP;

let work;
let mf;
let base;
let edge;
let store;
let bucket;
const logLines = [];

async function publish(product, path) {
  const indexBytes = await indexFile(stampTool, path, work);
  return publishProduct(store, edge, { product, path, indexBytes });
}

async function stampedCopy(path, id) {
  const out = join(work, `want-${createHash("sha256").update(path + id).digest("hex")}`);
  // IDs go to the tool as the hex of their bytes, text or not; the empty
  // one too, which the tool stamps only when asked to.
  const hex = Buffer.from(id).toString("hex");
  await run(stampTool, ["set", path, "-o", out, "--id-hex", hex, "--allow-empty-id"]);
  return readFile(out);
}

async function get(path, headers = {}) {
  const response = await fetch(`${base}${path}`, { headers });
  return { response, body: Buffer.from(await response.arrayBuffer()) };
}

const makePe = (name, bodyBytes, seed) => makeTestPe(work, name, bodyBytes, seed);
const signPe = (path) => signTestPe(work, path);

// The Worker on a free loopback port, with R2 and KV of its own; the JSON
// lines it logs are kept in logLines.
function startEdge(name, options) {
  return new Miniflare({
    ...workerOptions({ ...options, main: "testing/faulty_bindings.js" }),
    host: "127.0.0.1",
    port: 0,
    cf: false,
    r2Persist: join(work, name, "r2"),
    kvPersist: join(work, name, "kv"),
    log: new Log(LogLevel.NONE),
    handleRuntimeStdio(stdout, stderr) {
      for (const stream of [stdout, stderr]) {
        let pending = "";
        stream.on("data", (chunk) => {
          const lines = (pending + chunk).split("\n");
          pending = lines.pop();
          for (const line of lines) if (line.startsWith("{")) logLines.push(JSON.parse(line));
        });
      }
    },
  });
}

const storeOf = async (miniflare) => ({
  objects: new BindingObjects(await miniflare.getR2Bucket("FILES")),
  keys: new BindingKeys(await miniflare.getKVNamespace("PRODUCTS")),
});

// A log line the Worker wrote for the digest, waited for a little.
async function logLineFor(event, digest) {
  for (let tries = 0; tries < 100; ++tries) {
    const line = logLines.find((entry) => entry.event === event && entry.digest === digest);
    if (line) return line;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return undefined;
}

before(async () => {
  work = await mkdtemp(join(tmpdir(), "affiliate-edge-test-"));
  mf = startEdge("main", { requireIssuedIds: false });
  base = (await mf.ready).origin;
  edge = await openEdgeModule();
  bucket = await mf.getR2Bucket("FILES");
  store = await storeOf(mf);
});

after(async () => {
  await mf?.dispose();
  await rm(work, { recursive: true, force: true });
});

test("the module is a reactor with no imports", async () => {
  const module = await WebAssembly.compile(await readFile(wasmPath));
  assert.deepEqual(WebAssembly.Module.imports(module), []);
  const exports = WebAssembly.Module.exports(module).map((entry) => entry.name);
  assert.ok(exports.includes("_initialize") && !exports.includes("_start"));
});

test("a download is the bytes 'affiliate-stamp set -o' writes", async () => {
  const plain = join(work, "plain.bin");
  await writeFile(plain, "plain setup body");
  const pe = await makePe("setup.exe", 300000);
  await publish("plain", plain);
  await publish("pe", pe);
  const cases = [
    ["", ""],
    ["R-1234", "R-1234"],
    ["123456789", "123456789"],
    ["%41%20b%26%25", "A b&%"],
    ["%C3%A9-1", "\u00e9-1"],
  ];
  for (const [product, path] of [["plain", plain], ["pe", pe]]) {
    for (const [encoded, id] of cases) {
      const { response, body } = await get(`/download/${product}/${encoded}`);
      assert.equal(response.status, 200, `${product}/${encoded}`);
      const want = await stampedCopy(path, id);
      assert.ok(body.equals(want), `${product}/${encoded}: the bytes differ`);
      assert.equal(response.headers.get("content-length"), String(want.length));
    }
  }
});

test("an index never meets another file: whatever disagrees gets 503", async (t) => {
  const other = await makePe("other.exe", 30000);
  const otherMapping = await publish("other", other);
  const otherIndex = await bucket.get(indexKey(otherMapping.sha256)).then((o) => o.arrayBuffer());
  // Each case publishes a version of its own, never served before: the
  // isolate keeps the indexes it has read, by digest, which never go stale.
  const cases = [
    ["other bytes of the same size, with their own checksum", ({ mapping, sameSize, digest }) =>
      bucket.put(fileKey(mapping.sha256), sameSize, { sha256: digest })],
    ["other bytes of the same size, with no checksum", ({ mapping, sameSize }) =>
      bucket.put(fileKey(mapping.sha256), sameSize)],
    ["a file of another size", ({ mapping, original }) =>
      bucket.put(fileKey(mapping.sha256), original.subarray(1))],
    ["no file", ({ mapping }) => bucket.delete(fileKey(mapping.sha256))],
    ["another file's index", ({ mapping }) => bucket.put(indexKey(mapping.sha256), otherIndex)],
    ["a damaged index", async ({ mapping, index }) => {
      index[index.length - 1] ^= 1;
      await bucket.put(indexKey(mapping.sha256), index);
    }],
    ["no index", ({ mapping }) => bucket.delete(indexKey(mapping.sha256))],
    ["a mapping whose size is not the index's", ({ mapping }) =>
      store.keys.put(mappingKey("guarded"), JSON.stringify({ ...mapping, size: mapping.size + 1 }))],
    ["a mapping without a digest", ({ mapping }) =>
      store.keys.put(mappingKey("guarded"), JSON.stringify({ ...mapping, sha256: "x" }))],
    ["a mapping that records another ETag", ({ mapping }) =>
      store.keys.put(mappingKey("guarded"), JSON.stringify({ ...mapping, etag: "0".repeat(32) }))],
    ["a mapping that records no ETag", ({ mapping }) =>
      store.keys.put(mappingKey("guarded"), JSON.stringify({ ...mapping, etag: undefined }))],
    ["the index of another file of the same size", ({ sameSizeIndex, mapping }) =>
      bucket.put(indexKey(mapping.sha256), sameSizeIndex)],
  ];
  for (const [number, [name, damage]] of cases.entries()) {
    await t.test(name, async () => {
      const path = await makePe(`guarded-${number}.exe`, 20000, `version ${number}`);
      const mapping = await publish("guarded", path);
      // Miniflare's bindings take plain typed arrays, not Node's Buffers.
      const original = new Uint8Array(await readFile(path));
      const sameSize = original.slice();
      sameSize[sameSize.length - 50] ^= 0xff;
      const digest = createHash("sha256").update(sameSize).digest("hex");
      const index = new Uint8Array(await indexFile(stampTool, path, work));
      const sameSizePath = join(work, `same-size-${number}.exe`);
      await writeFile(sameSizePath, sameSize);
      const sameSizeIndex = new Uint8Array(await indexFile(stampTool, sameSizePath, work));
      await damage({ mapping, original, sameSize, digest, index, sameSizeIndex });
      const { response, body } = await get("/download/guarded/G-1");
      assert.equal(response.status, 503, name);
      assert.equal(response.headers.get("retry-after"), "5");
      assert.ok(!body.includes(Buffer.from(original.subarray(0, 64))), "no file bytes in it");
    });
  }
});

test("a new version is switched to only once its objects are in place", async () => {
  const v1 = await makePe("switch.exe", 50000);
  await publish("switch", v1);
  const v2 = await makePe("switch-2.exe", 50000, "version two");
  const indexBytes = await indexFile(stampTool, v2, work);
  const objects = Object.create(store.objects);
  objects.putBytes = async () => {
    throw new Error("the index upload failed");
  };
  const failing = { ...store, objects };
  await assert.rejects(
    publishProduct(failing, edge, { product: "switch", path: v2, indexBytes }),
    /the index upload failed/,
  );
  // The index of another file of the same size: what is sent is not it.
  const v3 = await makePe("switch-3.exe", 50000, "version three");
  const wrongIndex = await indexFile(stampTool, v3, work);
  await assert.rejects(
    publishProduct(store, edge, { product: "switch", path: v2, indexBytes: wrongIndex }),
    /not the file its index was made from/,
  );
  const v3Digest = createHash("sha256").update(await readFile(v3)).digest("hex");
  assert.equal(await bucket.head(fileKey(v3Digest)), null, "nothing left under the other's name");
  const { body } = await get("/download/switch/S-1");
  assert.ok(body.equals(await stampedCopy(v1, "S-1")), "still the first version");
});

test("downloads in flight and resumes of the old version outlive a new version", async () => {
  const v1 = await makePe("big.exe", 8 << 20);
  await utimes(v1, 1700000000, 1700000000);
  await publish("big", v1);
  const v2 = await makePe("big-2.exe", 8 << 20, "the second version");
  const want1 = await stampedCopy(v1, "B-1");
  const want2 = await stampedCopy(v2, "B-1");

  const response = await fetch(`${base}/download/big/B-1`);
  const oldTag = response.headers.get("etag");
  const reader = response.body.getReader();
  const first = await reader.read();
  await publish("big", v2);
  const chunks = [Buffer.from(first.value)];
  for (let part = await reader.read(); !part.done; part = await reader.read()) {
    chunks.push(Buffer.from(part.value));
  }
  assert.ok(Buffer.concat(chunks).equals(want1), "the download begun on the old version ends on it");

  const resumed = await get("/download/big/B-1", { Range: "bytes=1000-", "If-Range": oldTag });
  assert.equal(resumed.response.status, 200, "a resume with the old ETag gets the whole new file");
  assert.ok(resumed.body.equals(want2));
  const newTag = resumed.response.headers.get("etag");
  assert.notEqual(newTag, oldTag);
  const ranged = await get("/download/big/B-1", { Range: "bytes=1000-1999", "If-Range": newTag });
  assert.equal(ranged.response.status, 206);
  assert.ok(ranged.body.equals(want2.subarray(1000, 2000)));
});

// Reads a download as far as it goes: its bytes, and whether it ended whole.
async function readAsFarAsItGoes(response) {
  const chunks = [];
  const reader = response.body.getReader();
  try {
    for (let part = await reader.read(); !part.done; part = await reader.read()) {
      chunks.push(Buffer.from(part.value));
    }
    return { bytes: Buffer.concat(chunks), whole: true };
  } catch {
    return { bytes: Buffer.concat(chunks), whole: false };
  }
}

const faulty = (faults) => ({ "x-faults": JSON.stringify(faults) });

test("an index a request holds is never closed, however many others are read", async () => {
  // One more product than those requested, whose index is read only in
  // the second round.
  const count = CACHED_INDEXES + 8;
  const paths = [];
  for (let n = 0; n <= count; ++n) {
    paths.push(await makePe(`crowd-${n}.exe`, 20000 + 4096 * n));
    await publish(`crowd-${n}`, paths[n]);
  }
  // A request waits on R2 for its file, its index already read, while the
  // others go through the cache; then one waits on R2 for its index.
  for (const [gate, method, key, first] of [
    ["crowd-file", "head", "files/", 0],
    ["crowd-index", "get", "indexes/", count],
  ]) {
    const held = fetch(`${base}/download/crowd-${first}/C-1`, {
      headers: faulty([{ method, key, hold: gate }]),
    });
    await fetch(`${base}/__gate/${gate}/reached`);
    for (let n = 0; n < count; ++n) {
      if (n === first) continue;
      const { response, body } = await get(`/download/crowd-${n}/C-1`);
      assert.equal(response.status, 200);
      assert.ok(body.equals(await stampedCopy(paths[n], "C-1")), `crowd-${n}`);
    }
    await fetch(`${base}/__gate/${gate}/open`);
    const response = await held;
    const body = Buffer.from(await response.arrayBuffer());
    assert.equal(response.status, 200, `${gate}: ${body.subarray(0, 200)}`);
    assert.ok(body.equals(await stampedCopy(paths[first], "C-1")), `${gate}: the held request's bytes`);
  }
});

test("requests that miss one digest at once share its one load", async () => {
  const path = await makePe("shared.exe", 20000, "shared load");
  const { sha256 } = await publish("shared", path);
  const first = fetch(`${base}/download/shared/S-1`, {
    headers: faulty([{ method: "get", key: "indexes/", hold: "shared" }]),
  });
  await fetch(`${base}/__gate/shared/reached`);
  const second = fetch(`${base}/download/shared/S-2`);
  // The second request is in the cache's hands once it has asked for the file's head.
  for (let tries = 0; tries < 200; ++tries) {
    if ((await (await fetch(`${base}/__calls/head/files/${sha256}`)).text()) === "2") break;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  await fetch(`${base}/__gate/shared/open`);
  for (const [response, id] of [[await first, "S-1"], [await second, "S-2"]]) {
    assert.equal(response.status, 200);
    assert.ok(Buffer.from(await response.arrayBuffer()).equals(await stampedCopy(path, id)));
  }
  assert.equal(await (await fetch(`${base}/__calls/get/indexes/${sha256}`)).text(), "1");
});

test("a request does not wait for long on another's stalled read of the index", async () => {
  const path = await makePe("stalled.exe", 20000, "stalled read");
  const { sha256 } = await publish("stalled", path);
  const first = fetch(`${base}/download/stalled/S-1`, {
    headers: faulty([{ method: "get", key: "indexes/", hold: "stalled" }]),
  });
  await fetch(`${base}/__gate/stalled/reached`);
  const started = Date.now();
  const { response, body } = await get("/download/stalled/S-2");
  assert.equal(response.status, 200);
  assert.ok(body.equals(await stampedCopy(path, "S-2")));
  assert.ok(Date.now() - started < 10000, "served after the wait, on its own read");
  assert.equal(await (await fetch(`${base}/__calls/get/indexes/${sha256}`)).text(), "2");
  await fetch(`${base}/__gate/stalled/open`);
  const held = await first;
  assert.equal(held.status, 200);
  assert.ok(Buffer.from(await held.arrayBuffer()).equals(await stampedCopy(path, "S-1")));
});

test("a stretch R2 gets wrong cuts the download where the right bytes end", async (t) => {
  const cases = [
    ["a body 100 bytes short", { short: 100 }],
    ["a body 100 bytes long", { long: 100 }],
    ["an R2 error at the first read", { action: "throw", nth: 1 }],
    ["an R2 error at the second read", { action: "throw", nth: 2 }],
    ["the object replaced by one of the same size", { action: "replace", nth: 2 }],
    ["the object replaced by a shorter one", { action: "resize", nth: 2 }],
  ];
  for (const [number, [name, fault]] of cases.entries()) {
    await t.test(name, async () => {
      // Each case damages a version of its own, signed: three stretches.
      const copy = await signPe(await makePe(`stretches-${number}.exe`, 4 << 20, `stretches ${number}`));
      const { sha256 } = await publish("stretches", copy);
      const wanted = await stampedCopy(copy, "T-1");
      const response = await fetch(`${base}/download/stretches/T-1`, {
        headers: faulty([{ method: "get", key: "files/", ...fault }]),
      });
      assert.equal(response.status, 200);
      assert.equal(response.headers.get("content-length"), String(wanted.length));
      const got = await readAsFarAsItGoes(response);
      assert.ok(!got.whole && got.bytes.length < wanted.length, "the download is cut");
      assert.ok(got.bytes.equals(wanted.subarray(0, got.bytes.length)), "every byte sent is right");
      const line = await logLineFor("download-cut", sha256);
      assert.ok(line, "a log line names the cut");
      assert.equal(line.product, "stretches");
      assert.ok(line.reason.length > 0);
    });
  }
});

test("KV and R2 failing give 503 with Retry-After, and a log line", async (t) => {
  const path = await makePe("failing.exe", 20000, "failing");
  const { sha256 } = await publish("failing", path);
  for (const [name, fault] of [
    // First, while the index is still to be read.
    ["the index's read", { method: "get", key: "indexes/" }],
    ["the mapping's read", { method: "KV.get", key: "product/" }],
    ["the file's head", { method: "head", key: "files/" }],
  ]) {
    await t.test(name, async () => {
      logLines.length = 0;
      const { response } = await get("/download/failing/F-1", faulty([{ ...fault, action: "throw" }]));
      assert.equal(response.status, 503);
      assert.equal(response.headers.get("retry-after"), "5");
      const line = logLines.find((entry) => entry.event === "unavailable");
      assert.ok(line, "a log line");
      assert.equal(line.product, "failing");
      assert.equal(line.digest, fault.method === "KV.get" ? null : sha256);
      assert.match(line.reason, /injected/);
    });
  }
});

describe("with an issued-ID list", () => {
  let issued;
  before(async () => {
    issued = startEdge("issued", { requireIssuedIds: true });
    await issued.ready;
  });
  after(() => issued.dispose());

  test("only listed IDs are served", async () => {
    const issuedStore = await storeOf(issued);
    const path = join(work, "listed.bin");
    await writeFile(path, "listed setup body");
    await publishProduct(issuedStore, edge, {
      product: "listed",
      path,
      indexBytes: await indexFile(stampTool, path, work),
    });
    const counts = await publishIssuedIds(issuedStore.keys, edge, Buffer.from("L-1\r\n\nL 2\nL-4\n"));
    assert.deepEqual(counts, { total: 3, added: 3, removed: 0 });
    const origin = (await issued.ready).origin;
    const statusOf = async (id) => (await fetch(`${origin}/download/listed/${id}`)).status;
    assert.equal(await statusOf("L-1"), 200);
    assert.equal(await statusOf("L%202"), 200);
    assert.equal(await statusOf("L-3"), 404);
    assert.equal(await statusOf("%0D"), 400, "a bad ID is refused as bad before it is looked up");
    // A list without L-1 and L-4 revokes them.
    const revoked = await publishIssuedIds(issuedStore.keys, edge, Buffer.from("L 2\nL-5\n"));
    assert.deepEqual(revoked, { total: 2, added: 1, removed: 2 });
    assert.equal(await statusOf("L-1"), 404);
    assert.equal(await statusOf("L-4"), 404);
    assert.equal(await statusOf("L%202"), 200);
    assert.equal(await statusOf("L-5"), 200);
  });
});
