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
  hex,
  issuedKey,
  mappingKey,
  parseMapping,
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

// Sends the pieces of the stamped file in order: the original's stretches
// piped from R2 as they come, the plan's bytes written between them. A
// failure aborts the stream, so the client sees a cut download, never
// bytes of another version. True when every byte went out.
async function sendPieces(env, mapping, pieces, writable) {
  try {
    for (const piece of pieces) {
      if (piece.bytes !== null) {
        const writer = writable.getWriter();
        await writer.write(piece.bytes);
        writer.releaseLock();
        continue;
      }
      const object = await env.FILES.get(fileKey(mapping.sha256), {
        range: { offset: piece.offset, length: piece.length },
      });
      if (object === null || object.size !== mapping.size) {
        throw new VersionUnavailable("the product's file changed while it was sent");
      }
      await object.body.pipeTo(writable, { preventClose: true });
    }
    await writable.close();
    return true;
  } catch (error) {
    await writable.abort(error).catch(() => {});
    return false;
  }
}

async function download(request, env, ctx, productBytes, id) {
  const module = edgeModule();
  const product = String.fromCharCode(...productBytes);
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
  const [index] = await Promise.all([
    indexes.get(env.FILES, mapping),
    checkFileObject(env.FILES, mapping),
  ]);
  let plan;
  try {
    plan = module.plan(index.handle, id);
  } catch (error) {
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
    const sent = sendPieces(env, mapping, pieces, writable);
    const { status, begin, end } = answer;
    const response = { product, id, status, begin, end, size: plan.size };
    ctx.waitUntil(countWhenSent(sent, env, request, response));
    return new Response(readable, { status: answer.status, headers });
  } finally {
    module.closePlan(plan.handle);
  }
}

async function answer(request, env, ctx) {
  if (request.method !== "GET" && request.method !== "HEAD") {
    return textAnswer(request, 405, "only GET and HEAD are served\n", { Allow: "GET, HEAD" });
  }
  const url = new URL(request.url);
  const target = edgeModule().route(latin1Bytes(url.pathname + url.search));
  switch (target.route) {
    case "download":
      return download(request, env, ctx, target.product, target.id);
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
    try {
      return await answer(request, env, ctx);
    } catch (error) {
      if (error instanceof VersionUnavailable) {
        console.error(`503: ${error.message}`);
        return textAnswer(request, 503, "this product is being published; try again\n", {
          "Retry-After": "5",
        });
      }
      throw error;
    }
  },
};
