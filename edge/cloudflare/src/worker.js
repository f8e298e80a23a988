// The edge Worker: /download/PRODUCT/ID answered with exactly the bytes
// 'affiliate-stamp set -o' writes, from the product's file and index in R2,
// with the status codes, fields, ranges and conditionals of affiliate-serve
// (whose rules the edge module carries). /healthz answers "ok".
//
// Bindings: FILES (R2), PRODUCTS (KV), and optionally DOWNLOADS (Analytics
// Engine: see downloads.js). Variables: CACHE_CONTROL, and
// REQUIRE_ISSUED_IDS ("true": only IDs published to the issued list).
import compiledModule from "./affiliate-edge.wasm";
import { countWhenSent } from "./downloads.js";
import { EdgeModule, LibraryError, latin1Bytes } from "./edge_module.js";
import {
  IndexCache,
  VersionUnavailable,
  checkFileObject,
  fileKey,
  headFileObject,
  hex,
  issuedKey,
  mappingKey,
  parseMapping,
  reads,
} from "./published.js";

const DEFAULT_CACHE_CONTROL = "public, max-age=3600";
const PRODUCT_NAME = /^[A-Za-z0-9_-][A-Za-z0-9._-]*$/;

// One module instance and its index cache per isolate.
let edge = null;
let indexes = null;
function edgeModule() {
  if (edge === null) {
    edge = new EdgeModule(compiledModule);
    indexes = new IndexCache(edge);
  }
  return edge;
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

function textAnswer(request, status, body, extra = {}) {
  const headers = new Headers({
    Date: edgeModule().httpDate(nowSeconds()),
    "Content-Type": "text/plain; charset=utf-8",
    "Content-Length": String(new TextEncoder().encode(body).length),
    ...extra,
  });
  // Health and errors alike, as affiliate-serve: nothing for a cache to keep.
  headers.set("Cache-Control", "no-store");
  return new Response(request.method === "HEAD" ? null : body, { status, headers });
}

function conditions(request) {
  const field = (name) => latin1Bytes(request.headers.get(name));
  return {
    ifMatch: field("If-Match"),
    ifNoneMatch: field("If-None-Match"),
    ifModifiedSince: field("If-Modified-Since"),
    ifUnmodifiedSince: field("If-Unmodified-Since"),
    ifRange: field("If-Range"),
    range: field("Range"),
  };
}

async function sha256(bytes) {
  return new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
}

// One JSON line per event the operator acts on: a 503, a cut download.
function logEvent(event, context, reason) {
  console.log(
    JSON.stringify({ event, product: context.product, digest: context.digest, reason }),
  );
}

// The most a stretch's byte read asks for at once.
const READ_VIEW = 64 << 10;

// Reads up to `most` bytes, and no more than a read of READ_VIEW: with a
// byte reader into a buffer of its own, or chunk by chunk from any other
// stream. Larger buffers, filled read by read or with readAtLeast, made
// workerd grow by 1.5 GiB and more while it served a 4 GiB file.
async function readSome(reader, byob, most) {
  if (!byob) return reader.read();
  return reader.read(new Uint8Array(Math.min(most, READ_VIEW)));
}

// One read of the original's bytes [offset, offset + length), counted: R2
// must send exactly them, from the object the mapping names, or the
// download stops after right bytes only (a byte too many is never sent).
async function copyStretch(bucket, mapping, { offset, length }, writer) {
  const object = await bucket.get(fileKey(mapping.sha256), { range: { offset, length } });
  checkFileObject(object, mapping);
  if (!object.body) throw new VersionUnavailable(`R2 sent no body for the bytes at ${offset}`);
  let reader;
  let byob = true;
  try {
    reader = object.body.getReader({ mode: "byob" });
  } catch {
    reader = object.body.getReader();
    byob = false;
  }
  let copied = 0;
  try {
    for (;;) {
      const left = length - copied;
      // With nothing left, one byte more is asked for: the body must end.
      const most = left === 0 ? 1 : left;
      const part = await readSome(reader, byob, most);
      if (part.done) break;
      if (part.value.byteLength > left) {
        throw new VersionUnavailable(`R2 sent more than the ${length} bytes at ${offset}`);
      }
      await writer.write(part.value);
      copied += part.value.byteLength;
    }
  } catch (error) {
    await reader.cancel(error).catch(() => {});
    throw error;
  }
  if (copied !== length) {
    throw new VersionUnavailable(`R2 sent ${copied} of the ${length} bytes at ${offset}`);
  }
}

// Sends the pieces of the stamped file in order: the original's stretches
// from R2 as they come, the plan's bytes written between them. A failure
// aborts the stream, so the client sees a cut download, never bytes of
// another version, and resumes from the last right byte. True when every
// byte went out.
async function sendPieces(env, mapping, pieces, writable, context) {
  const writer = writable.getWriter();
  try {
    for (const piece of pieces) {
      if (piece.bytes !== null) {
        await writer.write(piece.bytes);
        continue;
      }
      for (const stretch of reads(piece.offset, piece.length)) {
        await copyStretch(env.FILES, mapping, stretch, writer);
      }
    }
    await writer.close();
    return true;
  } catch (error) {
    logEvent("download-cut", context, error.message);
    await writer.abort(error).catch(() => {});
    return false;
  }
}

// The index's lease and the file's head at once; a lease taken while the
// other fails is given back.
async function indexAndFile(env, mapping) {
  const [lease, file] = await Promise.allSettled([
    indexes.acquire(env.FILES, mapping),
    headFileObject(env.FILES, mapping),
  ]);
  if (file.status === "rejected") {
    if (lease.status === "fulfilled") lease.value.release();
    throw file.reason;
  }
  if (lease.status === "rejected") throw lease.reason;
  return lease.value;
}

async function download(request, env, ctx, context, productBytes, id) {
  const module = edgeModule();
  const product = String.fromCharCode(...productBytes);
  context.product = product;
  const mappingText = PRODUCT_NAME.test(product)
    ? await env.PRODUCTS.get(mappingKey(product))
    : null;
  if (mappingText === null) return textAnswer(request, 404, "no such product\n");
  try {
    module.checkId(id);
  } catch (error) {
    if (!(error instanceof LibraryError)) throw error;
    return textAnswer(request, 400, `bad ID: ${error.message}\n`);
  }
  if (env.REQUIRE_ISSUED_IDS === "true" && (await env.PRODUCTS.get(issuedKey(hex(id)))) === null) {
    return textAnswer(request, 404, "no such ID\n");
  }

  const mapping = parseMapping(mappingText);
  context.digest = mapping.sha256;
  // The index is held until the pieces are out of the module's memory.
  const lease = await indexAndFile(env, mapping);
  let plan;
  try {
    plan = module.plan(lease.index.handle, id);
  } catch (error) {
    lease.release();
    if (!(error instanceof LibraryError)) throw error;
    const status = error.code === "bad-id" ? 400 : 500;
    return textAnswer(request, status, `cannot stamp: ${error.message}\n`);
  }
  try {
    const etag = module.entityTag(await sha256(plan.etagInput));
    const head = request.method === "HEAD";
    const answer = module.answer({
      head,
      now: nowSeconds(),
      lastModified: mapping.modified,
      size: plan.size,
      etag,
      cacheControl: env.CACHE_CONTROL ?? DEFAULT_CACHE_CONTROL,
      fileName: mapping.fileName,
      ...conditions(request),
    });
    const headers = new Headers(answer.fields);
    headers.set("Date", module.httpDate(nowSeconds()));
    const sendsFile = answer.status === 200 || answer.status === 206;
    if (head || !sendsFile) {
      return new Response(head || answer.body.length === 0 ? null : answer.body, {
        status: answer.status,
        headers,
      });
    }
    const pieces = module.pieces(plan.handle, answer.begin, answer.end);
    // eslint-disable-next-line no-undef -- a Workers runtime global
    const { readable, writable } = new FixedLengthStream(answer.end - answer.begin);
    const sent = sendPieces(env, mapping, pieces, writable, context);
    const { status, begin, end } = answer;
    const response = { product, id, status, begin, end, size: plan.size };
    ctx.waitUntil(countWhenSent(sent, env, request, response));
    return new Response(readable, { status: answer.status, headers });
  } finally {
    module.closePlan(plan.handle);
    lease.release();
  }
}

async function answer(request, env, ctx, context) {
  if (request.method !== "GET" && request.method !== "HEAD") {
    return textAnswer(request, 405, "only GET and HEAD are served\n", { Allow: "GET, HEAD" });
  }
  const url = new URL(request.url);
  const target = edgeModule().route(latin1Bytes(url.pathname + url.search));
  switch (target.route) {
    case "download":
      return download(request, env, ctx, context, target.product, target.id);
    case "health":
      return textAnswer(request, 200, "ok\n");
    case "malformed":
      return textAnswer(request, 400, "malformed request target: a bad escape, or a byte to escape\n");
    default:
      // The server's /metrics are its own; the platform has analytics.
      return textAnswer(request, 404, "not found\n");
  }
}

export default {
  async fetch(request, env, ctx) {
    const context = { product: null, digest: null };
    try {
      return await answer(request, env, ctx, context);
    } catch (error) {
      // A version that disagrees with itself, or KV or R2 failing: the
      // client is asked to come back, never given a guess.
      logEvent("unavailable", context, error.message);
      return textAnswer(request, 503, "this product is being published; try again\n", {
        "Retry-After": "5",
      });
    }
  },
};
