// The edge module (edge/wasm/edge_module.h) from JavaScript: records in,
// records out, through the module's memory. Every decision about a
// download is the module's; this file only moves bytes.

const ABSENT = 0xffffffff;
const encoder = new TextEncoder();

// Bytes for a record's text: a Uint8Array as it is, a string as UTF-8 (only
// for header values, which the runtime gives as strings of Latin-1 bytes
// anyway: see latin1Bytes).
function bytesOf(value) {
  if (value === null || value === undefined) return null;
  if (value instanceof Uint8Array) return value;
  return encoder.encode(value);
}

// A header value as the bytes that came on the wire: the runtime hands
// fields over as ByteStrings, one character a byte.
export function latin1Bytes(text) {
  if (text === null || text === undefined) return null;
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i) & 0xff;
  return bytes;
}

export function latin1Text(bytes) {
  let text = "";
  for (const byte of bytes) text += String.fromCharCode(byte);
  return text;
}

class RecordWriter {
  constructor() {
    this.parts = [];
    this.length = 0;
  }
  push(bytes) {
    this.parts.push(bytes);
    this.length += bytes.length;
  }
  u32(value) {
    const bytes = new Uint8Array(4);
    new DataView(bytes.buffer).setUint32(0, value, true);
    this.push(bytes);
  }
  u64(value) {
    const bytes = new Uint8Array(8);
    new DataView(bytes.buffer).setBigUint64(0, BigInt(value), true);
    this.push(bytes);
  }
  i64(value) {
    const bytes = new Uint8Array(8);
    new DataView(bytes.buffer).setBigInt64(0, BigInt(value), true);
    this.push(bytes);
  }
  text(value) {
    const bytes = bytesOf(value);
    if (bytes === null) {
      this.u32(ABSENT);
      return;
    }
    this.u32(bytes.length);
    this.push(bytes);
  }
  bytes() {
    const out = new Uint8Array(this.length);
    let at = 0;
    for (const part of this.parts) {
      out.set(part, at);
      at += part.length;
    }
    return out;
  }
}

class RecordReader {
  constructor(bytes) {
    this.bytes = bytes;
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    this.at = 0;
  }
  u32() {
    const value = this.view.getUint32(this.at, true);
    this.at += 4;
    return value;
  }
  u64() {
    const value = this.view.getBigUint64(this.at, true);
    this.at += 8;
    return Number(value);
  }
  // A copy, so that it outlives the reply's memory.
  bytesField() {
    const length = this.u32();
    const bytes = this.bytes.slice(this.at, this.at + length);
    this.at += length;
    return bytes;
  }
  text() {
    return new TextDecoder().decode(this.bytesField());
  }
}

export class LibraryError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

export class EdgeModule {
  constructor(compiledModule) {
    this.instance = new WebAssembly.Instance(compiledModule, {});
    this.exports = this.instance.exports;
    this.exports._initialize();
  }

  // Copies `bytes` into the module's memory for one call.
  withBytes(bytes, call) {
    const pointer = this.exports.edge_alloc(bytes.length);
    new Uint8Array(this.exports.memory.buffer, pointer, bytes.length).set(bytes);
    try {
      return call(pointer, bytes.length);
    } finally {
      this.exports.edge_free(pointer);
    }
  }

  // Takes the reply the module made and frees it.
  reply(pointer) {
    const memory = new Uint8Array(this.exports.memory.buffer);
    const length = new DataView(memory.buffer).getUint32(pointer, true);
    const record = memory.slice(pointer + 4, pointer + 4 + length);
    this.exports.edge_free(pointer);
    return new RecordReader(record);
  }

  // A reply that starts with an error code and a message.
  checked(pointer) {
    const reader = this.reply(pointer);
    const code = reader.text();
    const message = reader.text();
    if (code !== "") throw new LibraryError(code, message);
    return reader;
  }

  openIndex(bytes) {
    const reader = this.checked(this.withBytes(bytes, (p, n) => this.exports.edge_index_open(p, n)));
    const size = reader.u64();
    const sha256 = reader.bytesField();
    return { handle: reader.u32(), size, sha256 };
  }

  closeIndex(handle) {
    this.exports.edge_index_close(handle);
  }

  checkId(id) {
    this.checked(this.withBytes(id, (p, n) => this.exports.edge_check_id(p, n)));
  }

  plan(indexHandle, id) {
    const reader = this.checked(
      this.withBytes(id, (p, n) => this.exports.edge_plan(indexHandle, p, n)),
    );
    const size = reader.u64();
    const etagInput = reader.bytesField();
    return { handle: reader.u32(), size, etagInput };
  }

  closePlan(handle) {
    this.exports.edge_plan_close(handle);
  }

  entityTag(digest) {
    return this.reply(
      this.withBytes(new Uint8Array(digest), (p) => this.exports.edge_entity_tag(p)),
    ).text();
  }

  route(target) {
    const reader = this.reply(this.withBytes(target, (p, n) => this.exports.edge_route(p, n)));
    const route = ["download", "health", "metrics", "not-found", "malformed"][reader.u32()];
    return { route, product: reader.bytesField(), id: reader.bytesField() };
  }

  // request: { head, now, lastModified, size, etag, cacheControl, fileName,
  // ifMatch, ifNoneMatch, ifModifiedSince, ifUnmodifiedSince, ifRange, range }
  answer(request) {
    const record = new RecordWriter();
    record.u32(request.head ? 1 : 0);
    record.i64(request.now);
    record.i64(request.lastModified);
    record.u64(request.size);
    for (const field of [
      request.etag,
      request.cacheControl,
      request.fileName,
      request.ifMatch,
      request.ifNoneMatch,
      request.ifModifiedSince,
      request.ifUnmodifiedSince,
      request.ifRange,
      request.range,
    ]) {
      record.text(field);
    }
    const reader = this.reply(
      this.withBytes(record.bytes(), (p, n) => this.exports.edge_answer(p, n)),
    );
    const status = reader.u32();
    const begin = reader.u64();
    const end = reader.u64();
    const fields = [];
    for (let count = reader.u32(); count > 0; --count) {
      fields.push([reader.text(), latin1Text(reader.bytesField())]);
    }
    return { status, begin, end, fields, body: reader.bytesField() };
  }

  pieces(planHandle, begin, end) {
    const reader = this.reply(this.exports.edge_pieces(planHandle, BigInt(begin), BigInt(end)));
    const pieces = [];
    for (let count = reader.u32(); count > 0; --count) {
      const offset = reader.u64();
      const length = reader.u64();
      const fromPlan = reader.u32() === 1;
      pieces.push({ offset, length, bytes: fromPlan ? reader.bytesField() : null });
    }
    return pieces;
  }

  httpDate(seconds) {
    return this.reply(this.exports.edge_http_date(BigInt(seconds))).text();
  }
}
