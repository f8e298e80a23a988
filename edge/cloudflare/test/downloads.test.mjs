// The Worker's data points, in workerd through Miniflare, over real HTTP:
// one per download by the report's rule, with a DOWNLOADS binding that
// records what it is given. Whole 200s and 206s to the file's end count;
// HEAD, 304, 404, a range short of the end and a download cut short never.
// Environment: AFFILIATE_STAMP (the tool).
import assert from "node:assert/strict";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { Log, LogLevel, Miniflare } from "miniflare";

import { indexFile, openEdgeModule, workerOptions } from "../scripts/common.mjs";
import { publishProduct } from "../src/publishing.js";
import { BindingKeys, BindingObjects } from "../src/binding_store.js";

const stampTool = process.env.AFFILIATE_STAMP;
// Larger than what the runtime and the sockets between hold, so that a
// client that leaves early leaves a download cut.
const size = 48 << 20;

// The binding: an entrypoint whose writeDataPoint hands each point to the test.
const recorder = `
import { WorkerEntrypoint } from "cloudflare:workers";
export class DataPoints extends WorkerEntrypoint {
  async writeDataPoint(point) {
    await this.env.SINK.fetch("http://sink/", { method: "POST", body: JSON.stringify(point) });
  }
}
export default { fetch: () => new Response("the data point recorder") };
`;

let work;
let mf;
let base;
const points = [];

before(async () => {
  work = await mkdtemp(join(tmpdir(), "affiliate-downloads-test-"));
  mf = new Miniflare({
    host: "127.0.0.1",
    port: 0,
    cf: false,
    r2Persist: join(work, "r2"),
    kvPersist: join(work, "kv"),
    log: new Log(LogLevel.NONE),
    workers: [
      {
        name: "edge",
        ...workerOptions({ requireIssuedIds: false }),
        serviceBindings: { DOWNLOADS: { name: "data-points", entrypoint: "DataPoints" } },
      },
      {
        name: "data-points",
        modules: true,
        script: recorder,
        compatibilityDate: "2025-12-01",
        serviceBindings: {
          SINK: async (request) => {
            points.push(await request.json());
            return new Response(null, { status: 204 });
          },
        },
      },
    ],
  });
  base = (await mf.ready).origin;
  const path = join(work, "setup.bin");
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 4096) bytes.writeUInt32LE((i * 2654435761) >>> 0, i);
  await writeFile(path, bytes);
  const store = {
    objects: new BindingObjects(await mf.getR2Bucket("FILES")),
    keys: new BindingKeys(await mf.getKVNamespace("PRODUCTS")),
  };
  const indexBytes = await indexFile(stampTool, path, work);
  await publishProduct(store, await openEdgeModule(), { product: "setup", path, indexBytes });
});

after(async () => {
  await mf?.dispose();
  await rm(work, { recursive: true, force: true });
});

async function fetchAll(path, init = {}) {
  const response = await fetch(`${base}${path}`, init);
  const body = Buffer.from(await response.arrayBuffer());
  return { response, body };
}

// Until `count` points are in, for at most ten seconds.
async function pointsReach(count) {
  for (let waited = 0; points.length < count && waited < 10000; waited += 20) await sleep(20);
  return points.length;
}

test("a data point per download by the report's rule, and none for anything else", async () => {
  const whole = await fetchAll("/download/setup/R-1");
  assert.equal(whole.response.status, 200);
  const stamped = whole.body.length;
  assert.equal(await pointsReach(1), 1);
  // The country is the platform's, "US" in Miniflare.
  assert.match(points[0].blobs[2], /^[A-Z]{2}$/);
  assert.deepEqual(points[0], {
    blobs: ["setup", Buffer.from("R-1").toString("hex"), points[0].blobs[2]],
    doubles: [200, stamped],
    indexes: ["setup"],
  });

  // None of these is a download.
  const etag = whole.response.headers.get("etag");
  const none = [
    ["HEAD", await fetchAll("/download/setup/R-2", { method: "HEAD" }), 200],
    ["304", await fetchAll("/download/setup/R-1", { headers: { "If-None-Match": etag } }), 304],
    ["a short range", await fetchAll("/download/setup/R-2", { headers: { Range: "bytes=0-99" } }), 206],
    ["404", await fetchAll("/download/nothing/R-2"), 404],
  ];
  for (const [what, { response }, status] of none) assert.equal(response.status, status, what);

  // Cut short: the client leaves after the first bytes.
  const cut = await fetch(`${base}/download/setup/R-3`);
  const reader = cut.body.getReader();
  await reader.read();
  await reader.cancel();

  // The rest of a resumed download: a range to the file's last byte. Its
  // ID is not ASCII, and goes as its bytes' hex.
  const rest = await fetchAll("/download/setup/%E9-4", { headers: { Range: "bytes=1000-" } });
  assert.equal(rest.response.status, 206);
  assert.equal(await pointsReach(2), 2);
  await sleep(500);  // time enough for a wrong point of the cut download to come in
  assert.deepEqual(
    points.map((point) => [point.blobs[1], point.doubles[0], point.doubles[1]]),
    [
      [Buffer.from("R-1").toString("hex"), 200, stamped],
      ["e92d34", 206, stamped - 1000],
    ],
  );
});
