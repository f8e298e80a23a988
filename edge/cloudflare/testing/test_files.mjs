// Files the tests serve, made in a work directory: PE files by the
// project's write_test_pe, signed copies by osslsigncode with signers of
// the test's own (tests/support/signing.sh).
import { execFile } from "node:child_process";
import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";

import { root } from "../scripts/common.mjs";

const run = promisify(execFile);
const signing = join(root, "..", "..", "tests", "support", "signing.sh");
const signersMade = new Map();

// A PE of `bodyBytes`; with a seed, another version of the same size: the
// same headers, other body bytes.
export async function makePe(work, name, bodyBytes, seed = "") {
  const path = join(work, name);
  await run(process.env.AFFILIATE_WRITE_TEST_PE, [path, String(bodyBytes)]);
  if (seed !== "") {
    const bytes = await readFile(path);
    bytes.write(seed, bytes.length - 100 - seed.length, "latin1");
    await writeFile(path, bytes);
  }
  return path;
}

// A signed copy of `path`: three stretches of the original in a download.
export async function signPe(work, path) {
  if (!signersMade.has(work)) {
    signersMade.set(work, run("bash", ["-c", `source "${signing}" && make_signers`], { cwd: work }));
  }
  await signersMade.get(work);
  const out = `${path}.signed.exe`;
  await run("bash", ["-c", `source "${signing}" && sign "$1" "$2"`, "sign", path, out], { cwd: work });
  return out;
}
