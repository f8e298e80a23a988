// The edge module's records and indexes at their bounds: sizes and
// offsets past 4 GiB go through every record intact, and a sealed index
// (its digest right) that says what no file could is refused.
// Environment: AFFILIATE_STAMP, AFFILIATE_WRITE_TEST_PE.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { indexFile, openEdgeModule } from "../scripts/common.mjs";
import { LibraryError } from "../src/edge_module.js";
import { reads } from "../src/published.js";
import { makePe, signPe } from "../testing/test_files.mjs";

const stampTool = process.env.AFFILIATE_STAMP;
const GIB = 2 ** 30;
// The index's layout (file_index.h): the size at 16, the kept part's
// checksum sum at 56, the stretches from 64, the seal in the last 32 bytes.
const SIZE_AT = 16;
const KEPT_SUM_AT = 56;
const STRETCHES_AT = 64;

let work;
let edge;

before(async () => {
  work = await mkdtemp(join(tmpdir(), "affiliate-records-test-"));
  edge = await openEdgeModule();
});
after(() => rm(work, { recursive: true, force: true }));

function resealed(index) {
  const bytes = Buffer.from(index);
  createHash("sha256").update(bytes.subarray(0, -32)).digest().copy(bytes, bytes.length - 32);
  return new Uint8Array(bytes);
}

// The index of a plain file of `size` bytes, from a small one's: the parse
// reads the same bytes at the start and before the end, whatever the size
// (the SHA-256 stays the small file's, which only a download would check).
function indexOfSize(small, size) {
  const bytes = Buffer.from(small);
  const oldSize = Number(bytes.readBigUInt64LE(SIZE_AT));
  bytes.writeBigUInt64LE(BigInt(size), SIZE_AT);
  const count = bytes.readUInt32LE(STRETCHES_AT - 4);
  for (let at = STRETCHES_AT, n = 0; n < count; ++n) {
    const offset = Number(bytes.readBigUInt64LE(at));
    if (offset > 0) bytes.writeBigUInt64LE(BigInt(offset - oldSize + size), at);
    at += 12 + bytes.readUInt32LE(at + 8);
  }
  return resealed(bytes);
}

test("sizes and offsets past 4 GiB go through the index, the plan, the answer and the pieces", async () => {
  const path = join(work, "plain.bin");
  await writeFile(path, Buffer.alloc(100000));
  const small = await indexFile(stampTool, path, work);
  for (const size of [4 * GIB, 5 * GIB + 12345, 2 ** 40 + 7]) {
    const index = edge.openIndex(indexOfSize(small, size));
    try {
      assert.equal(index.size, size);
      const plan = edge.plan(index.handle, new TextEncoder().encode("R-1"));
      try {
        assert.ok(plan.size > size);
        const whole = edge.pieces(plan.handle, 0, plan.size);
        assert.deepEqual(whole.map((p) => [p.offset, p.length, p.bytes === null]), [
          [0, size, true],
          [size, plan.size - size, false],
        ]);
        const first = 2 ** 32 - 5;
        const answer = edge.answer({
          head: false,
          now: 1700000000,
          lastModified: 1700000000,
          size: plan.size,
          etag: '"x"',
          cacheControl: "no-cache",
          fileName: "big.bin",
          range: new TextEncoder().encode(`bytes=${first}-${size}`),
        });
        assert.equal(answer.status, 206);
        assert.deepEqual([answer.begin, answer.end], [first, size + 1]);
        const contentRange = answer.fields.find(([name]) => name === "Content-Range")[1];
        assert.equal(contentRange, `bytes ${first}-${size}/${plan.size}`);
        const ranged = edge.pieces(plan.handle, answer.begin, answer.end);
        assert.deepEqual(ranged.map((p) => [p.offset, p.length]), [[first, size - first], [size, 1]]);
        // R2 is read up to each 4 GiB boundary at most.
        const after = size > 2 ** 32 ? [{ offset: 2 ** 32, length: Math.min(size, 2 ** 33) - 2 ** 32 }] : [];
        assert.deepEqual(reads(first, size - first).slice(0, 2), [{ offset: first, length: 5 }, ...after]);
      } finally {
        edge.closePlan(plan.handle);
      }
    } finally {
      edge.closeIndex(index.handle);
    }
  }
});

test("a sealed index whose kept part's checksum sum is out of range is refused", async () => {
  const signed = await signPe(work, await makePe(work, "kept.exe", 30000));
  const index = await indexFile(stampTool, signed, work);
  const kept = Buffer.from(index).readUInt32LE(KEPT_SUM_AT);
  assert.ok(kept <= 0xffff);
  edge.closeIndex(edge.openIndex(index).handle);
  // 0x10000, and the right sum plus 0x10000, which cut to 16 bits is right.
  for (const sum of [0x10000, kept + 0x10000, 0xffffffff]) {
    const bytes = Buffer.from(index);
    bytes.writeUInt32LE(sum, KEPT_SUM_AT);
    assert.throws(() => edge.openIndex(resealed(bytes)), (error) => {
      assert.ok(error instanceof LibraryError);
      assert.match(error.message, /checksum sum/);
      return true;
    }, `kept sum 0x${sum.toString(16)}`);
  }
});
