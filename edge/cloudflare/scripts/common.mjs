// What the local run, the publishing command and the tests share: the
// Worker's Miniflare options as wrangler.toml has them, the edge module
// in Node, and indexes made by affiliate-stamp.
import { execFile } from "node:child_process";
import { accessSync, constants, readFileSync } from "node:fs";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { EdgeModule } from "../src/edge_module.js";

export const root = join(dirname(fileURLToPath(import.meta.url)), "..");
// The module as the wasm preset builds it; `npm run build` copies it into
// src/ for wrangler, and everything run here takes it where it was built.
export const wasmPath =
  process.env.AFFILIATE_EDGE_WASM ?? join(root, "..", "..", "build", "wasm", "bin", "affiliate-edge.wasm");
export const compatibilityDate = "2025-12-01";

// The Worker's modules, as wrangler bundles them: the edge module under
// the name worker.js imports it by. `main` (a path under edge/cloudflare)
// puts a module in front of the Worker, as the tests' fault injection does.
export function workerOptions({ wasm = wasmPath, cacheControl, requireIssuedIds, main } = {}) {
  const bindings = { REQUIRE_ISSUED_IDS: requireIssuedIds ? "true" : "false" };
  if (cacheControl !== undefined) bindings.CACHE_CONTROL = cacheControl;
  const source = (name) => ({ type: "ESModule", path: join(root, name) });
  return {
    modulesRoot: root,
    modules: [
      ...(main === undefined ? [] : [source(main)]),
      source("src/worker.js"),
      source("src/edge_module.js"),
      source("src/published.js"),
      source("src/downloads.js"),
      {
        type: "CompiledWasm",
        path: join(root, "src", "affiliate-edge.wasm"),
        contents: readFileSync(wasm),
      },
    ],
    compatibilityDate,
    r2Buckets: ["FILES"],
    kvNamespaces: ["PRODUCTS"],
    bindings,
  };
}

export async function openEdgeModule(path = wasmPath) {
  let bytes;
  try {
    bytes = await readFile(path);
  } catch {
    throw new Error(
      `no edge module at ${path}: from the checkout's root run\n` +
        "  cmake --preset wasm && cmake --build --preset wasm",
    );
  }
  return new EdgeModule(await WebAssembly.compile(bytes));
}

// The index of `path`, made by affiliate-stamp in a scratch directory.
export async function indexFile(stampTool, path, scratchParent) {
  const scratch = await mkdtemp(join(scratchParent, "index-"));
  try {
    const out = join(scratch, "index");
    await promisify(execFile)(stampTool, ["index", path, "-o", out]);
    return new Uint8Array(await readFile(out));
  } catch (error) {
    const reason = (error.stderr || error.message || String(error.code)).trim();
    throw new Error(`${path}: affiliate-stamp index failed: ${reason}`);
  } finally {
    await rm(scratch, { recursive: true, force: true });
  }
}

// affiliate-stamp as publishing runs it: the one named, or a release build
// (the bench preset's, or one installed on PATH). The sanitizer build of
// the native preset indexes fifty times slower, so it is taken only when
// named.
export const RELEASE_STAMP_TOOL = join(root, "..", "..", "build", "bench", "bin", "affiliate-stamp");
export const BUILD_STAMP_TOOL =
  "cmake --preset bench && cmake --build --preset bench --target affiliate-stamp";

export function findStampTool(named) {
  const candidates = named
    ? [named]
    : [RELEASE_STAMP_TOOL, ...(process.env.PATH ?? "").split(":").filter(Boolean).map((d) => join(d, "affiliate-stamp"))];
  for (const candidate of candidates) {
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // the next one
    }
  }
  if (named) throw new Error(`no affiliate-stamp at ${named}`);
  throw new Error(
    "no release build of affiliate-stamp: from the checkout's root run\n" +
      `  ${BUILD_STAMP_TOOL}\n` +
      "or install the package, or name one with --stamp-tool PATH (or AFFILIATE_STAMP)",
  );
}

// Options that take a value: `single` ones once, `repeated` ones any number
// of times.
// `flags` take none.
export function parseArguments(words, { single, repeated, flags = [] }, fail) {
  const options = {};
  for (let i = 0; i < words.length; ++i) {
    const word = words[i];
    if (flags.includes(word)) {
      options[word] = true;
      continue;
    }
    if (!single.includes(word) && !repeated.includes(word)) fail(`unknown argument "${word}"`);
    if (i + 1 === words.length) fail(`${word} needs a value`);
    const value = words[++i];
    if (repeated.includes(word)) {
      (options[word] ??= []).push(value);
    } else if (word in options) {
      fail(`${word} given twice`);
    } else {
      options[word] = value;
    }
  }
  return options;
}
