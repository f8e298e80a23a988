// The edge module's work per download in WebAssembly, in Node's V8 (the
// engine workerd runs): microseconds per plan (plan and ETag input, as
// plan_benchmark times natively), and per download outside the stream
// (route, ID rules, plan, the ETag's SHA-256, the answer and its pieces),
// which is the Worker's own CPU time; the bytes themselves are piped from
// R2 by the runtime.
//
// Usage: node edge_plan_bench.mjs EDGE_WASM INDEX [ITERATIONS]
import { webcrypto } from "node:crypto";
import { readFileSync } from "node:fs";

import { EdgeModule, latin1Bytes } from "../edge/cloudflare/src/edge_module.js";

const [wasm, indexPath, count = "20000"] = process.argv.slice(2);
const iterations = Number(count);
const edge = new EdgeModule(new WebAssembly.Module(readFileSync(wasm)));
const index = edge.openIndex(new Uint8Array(readFileSync(indexPath)));
const encoder = new TextEncoder();

const time = async (work) => {
  for (let i = 0; i < 200; ++i) await work(i);  // warm up the tiers
  const start = process.hrtime.bigint();
  for (let i = 0; i < iterations; ++i) await work(i);
  return Number(process.hrtime.bigint() - start) / 1000 / iterations;
};

const perPlan = await time((i) => {
  const plan = edge.plan(index.handle, encoder.encode(`R-${i % 1000000}`));
  edge.closePlan(plan.handle);
});
console.log(`wasm:   ${perPlan.toFixed(1)} us per plan (${iterations} plans)`);

const perDownload = await time(async (i) => {
  const target = edge.route(latin1Bytes(`/download/big/R-${i % 1000000}`));
  edge.checkId(target.id);
  const plan = edge.plan(index.handle, target.id);
  const digest = new Uint8Array(await webcrypto.subtle.digest("SHA-256", plan.etagInput));
  const etag = edge.entityTag(digest);
  const answer = edge.answer({
    head: false, now: 1767225600, lastModified: 1767225600, size: plan.size, etag,
    cacheControl: "public, max-age=3600", fileName: "big.exe",
    ifMatch: null, ifNoneMatch: null, ifModifiedSince: null, ifUnmodifiedSince: null,
    ifRange: null, range: null,
  });
  edge.pieces(plan.handle, answer.begin, answer.end);
  edge.closePlan(plan.handle);
});
console.log(`wasm:   ${perDownload.toFixed(1)} us of the Worker's own work per download, outside the stream`);
