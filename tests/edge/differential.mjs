// The edge Worker against affiliate-serve over loopback: the same requests
// to both, and status, header fields and bodies must be identical (but for
// Date, which each takes from its own clock, and the fields of the
// connection itself).
//
// node differential.mjs SERVE_PORT EDGE_PORT WASM STAMP_TOOL WORK PRODUCT=PATH...
// Prints one SUCCESS or ERROR line per request and the closing count.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { request } from "node:http";
import { connect } from "node:net";
import { join } from "node:path";

import { EdgeModule } from "../../edge/cloudflare/src/edge_module.js";

const [servePort, edgePort, wasm, stampTool, work, ...productArguments] = process.argv.slice(2);
const products = productArguments.map((argument) => argument.split("="));
const CONNECTION_FIELDS = new Set(["connection", "keep-alive", "transfer-encoding", "date"]);

// One request as a client sends it, the target byte for byte.
function send(port, method, target, headers) {
  return new Promise((resolve, reject) => {
    const outgoing = request(
      { host: "127.0.0.1", port, method, path: target, headers, agent: false },
      (response) => {
        const chunks = [];
        response.on("data", (chunk) => chunks.push(chunk));
        response.on("end", () =>
          resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }),
        );
        response.on("error", reject);
      },
    );
    outgoing.on("error", reject);
    outgoing.end();
  });
}

// A request as raw bytes, for what Node's client cannot send (another
// HTTP version); the answer read until the connection closes.
function sendRaw(port, text) {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: "127.0.0.1", port }, () => socket.end(text));
    const chunks = [];
    socket.on("data", (chunk) => chunks.push(chunk));
    socket.on("error", reject);
    socket.on("end", () => {
      const whole = Buffer.concat(chunks);
      const split = whole.indexOf("\r\n\r\n");
      const lines = whole.subarray(0, split).toString("latin1").split("\r\n");
      const headers = {};
      for (const line of lines.slice(1)) {
        const colon = line.indexOf(":");
        headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
      }
      resolve({ statusLine: lines[0], headers, body: whole.subarray(split + 4) });
    });
  });
}

function comparableFields(headers) {
  return Object.fromEntries(
    Object.entries(headers)
      .filter(([name]) => !CONNECTION_FIELDS.has(name))
      .sort(([a], [b]) => a.localeCompare(b)),
  );
}

let passes = 0;
let failures = 0;

async function compare(name, method, target, headers = {}) {
  const [server, edge] = await Promise.all([
    send(servePort, method, target, headers),
    send(edgePort, method, target, headers),
  ]);
  const problems = [];
  if (server.status !== edge.status) problems.push(`status ${server.status} != ${edge.status}`);
  const serverFields = JSON.stringify(comparableFields(server.headers));
  const edgeFields = JSON.stringify(comparableFields(edge.headers));
  if (serverFields !== edgeFields) problems.push(`fields\n      server ${serverFields}\n      edge   ${edgeFields}`);
  if (!server.body.equals(edge.body)) {
    problems.push(`bodies of ${server.body.length} and ${edge.body.length} bytes differ`);
  }
  const skew = Math.abs(Date.parse(server.headers.date) - Date.parse(edge.headers.date));
  if (!(skew <= 5000)) problems.push(`Date ${server.headers.date} against ${edge.headers.date}`);
  if (problems.length === 0) {
    passes++;
    console.log(`SUCCESS: ${name}`);
  } else {
    failures++;
    console.log(`ERROR: ${name}: ${method} ${target} ${JSON.stringify(headers)}`);
    for (const problem of problems) console.log(`    ${problem}`);
  }
  return server;
}

// Where the stamped file's pieces meet, from the library's own plan.
const edgeModule = new EdgeModule(new WebAssembly.Module(readFileSync(wasm)));
function boundaries(path, id) {
  const indexPath = join(work, "differential.index");
  execFileSync(stampTool, ["index", path, "-o", indexPath], { stdio: "ignore" });
  const index = edgeModule.openIndex(new Uint8Array(readFileSync(indexPath)));
  const plan = edgeModule.plan(index.handle, id);
  const pieces = edgeModule.pieces(plan.handle, 0, plan.size);
  edgeModule.closePlan(plan.handle);
  edgeModule.closeIndex(index.handle);
  return { size: plan.size, offsets: [...new Set(pieces.map((piece) => piece.offset)), plan.size] };
}

// IDs as the target spells them, and as bytes.
const ids = [
  ["", ""],
  ["123456789", "123456789"],
  ["R-7%26%20x%2F%C3%A9", "R-7& x/\u00c3\u00a9"],
];

for (const [product, path] of products) {
  for (const [spelled, id] of ids) {
    const target = `/download/${product}/${spelled}`;
    const what = `${product} ${JSON.stringify(id)}`;
    const whole = await compare(`${what}: GET`, "GET", target);
    await compare(`${what}: HEAD`, "HEAD", target);
    const etag = whole.headers.etag;
    const lastModified = whole.headers["last-modified"];

    const { size, offsets } = boundaries(path, Buffer.from(id, "latin1"));
    const ranges = new Set();
    for (const at of offsets) {
      for (const [first, last] of [[at - 1, at], [at, at], [at, at + 1], [at - 1, at - 1]]) {
        if (first >= 0 && first < size) ranges.add(`bytes=${first}-${last}`);
      }
      if (at < size) ranges.add(`bytes=${at}-`);
      if (at > 0) ranges.add(`bytes=-${size - at + 1}`);
    }
    for (const range of ranges) await compare(`${what}: Range ${range}`, "GET", target, { Range: range });

    const conditionals = [
      { "If-None-Match": etag },
      { "If-None-Match": '"other"' },
      { "If-None-Match": `W/${etag}` },
      { "If-Match": etag },
      { "If-Match": '"other"' },
      { "If-Modified-Since": lastModified },
      { "If-Unmodified-Since": "Sat, 01 Jan 2000 00:00:00 GMT" },
      { "If-Unmodified-Since": lastModified },
      { Range: "bytes=10-19", "If-Range": etag },
      { Range: "bytes=10-19", "If-Range": '"other"' },
      { Range: "bytes=10-19", "If-Range": lastModified },
      { Range: `bytes=${size}-` },
      { Range: "bytes=0-0,5-9" },
      // Range is not a list: two fields are an invalid Range, ignored.
      { Range: ["bytes=0-3", "bytes=5-6"] },
      { Range: ["bytes=0-3", "5-6"] },
      { Range: "bytes=9-1" },
      { Range: "lines=1-2" },
    ];
    for (const headers of conditionals) {
      await compare(`${what}: ${JSON.stringify(headers)}`, "GET", target, headers);
    }
  }
}

const [first] = products[0];
for (const [name, method, target] of [
  ["health", "GET", "/healthz"],
  ["health by HEAD", "HEAD", "/healthz"],
  ["an unknown product", "GET", "/download/nothing/R-1"],
  ["an ID of ten bytes", "GET", `/download/${first}/1234567890`],
  ["an ID with a carriage return", "GET", `/download/${first}/a%0Db`],
  ["an ID with a zero byte", "GET", `/download/${first}/a%00b`],
  ["a malformed escape", "GET", `/download/${first}/a%G1`],
  ["a short escape at the end", "GET", `/download/${first}/a%4`],
  ["no ID part", "GET", `/download/${first}`],
  ["a path with more parts", "GET", `/download/${first}/a/b`],
  ["another path", "GET", "/elsewhere"],
  ["a query after the ID", "GET", `/download/${first}/Q-1?x=1`],
  ["POST", "POST", `/download/${first}/R-1`],
  ["DELETE", "DELETE", "/healthz"],
]) {
  await compare(name, method, target);
}

// A later HTTP/1.x is answered as HTTP/1.1 by both.
for (const version of ["1.2", "1.9"]) {
  const text = `GET /download/${first}/V-1 HTTP/${version}\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`;
  const [server, edge] = await Promise.all([sendRaw(servePort, text), sendRaw(edgePort, text)]);
  const problems = [];
  for (const [who, answer] of [["server", server], ["edge", edge]]) {
    if (answer.statusLine !== "HTTP/1.1 200 OK") problems.push(`${who}: ${answer.statusLine}`);
  }
  if (!server.body.equals(edge.body)) problems.push("the bodies differ");
  if (server.headers.etag !== edge.headers.etag) problems.push("the ETags differ");
  if (problems.length === 0) {
    passes++;
    console.log(`SUCCESS: HTTP/${version} is served as HTTP/1.1`);
  } else {
    failures++;
    console.log(`ERROR: HTTP/${version}: ${problems.join("; ")}`);
  }
}

console.log(`${passes} passed, ${failures} failed`);
process.exit(failures > 0 ? 1 : 0);
