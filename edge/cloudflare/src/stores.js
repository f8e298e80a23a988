// Where publishing puts objects and keys: the bindings of a local Miniflare
// (local.sh, the tests), or the account's R2 bucket and KV namespace through
// wrangler.
import { execFile } from "node:child_process";
import { openAsBlob } from "node:fs";
import { mkdtemp, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

// R2 and KV bindings, as Miniflare hands them to Node.
export class BindingStore {
  constructor(bucket, namespace) {
    this.bucket = bucket;
    this.namespace = namespace;
  }

  async head(key) {
    const object = await this.bucket.head(key);
    return object === null ? null : { size: object.size };
  }

  // R2 checks the SHA-256 of what it receives, and keeps it.
  async putFile(key, path, sha256) {
    await this.bucket.put(key, await openAsBlob(path), {
      sha256,
      customMetadata: { sha256 },
      httpMetadata: { contentType: "application/octet-stream" },
    });
  }

  async putBytes(key, bytes) {
    await this.bucket.put(key, bytes);
  }

  async putKey(key, value) {
    await this.namespace.put(key, value);
  }
}

// The deployed bucket and namespace, through wrangler, which holds the
// account's credentials; `wrangler` is the command and its first words.
// wrangler has no head: an object counts as in place once its put exited 0.
export class WranglerStore {
  constructor({ wrangler, bucket, namespaceBinding, config }) {
    this.wrangler = wrangler;
    this.bucket = bucket;
    this.namespaceBinding = namespaceBinding;
    this.config = config;
    this.sizes = new Map();
  }

  async wranglerRun(args) {
    const [command, ...first] = this.wrangler;
    await run(command, [...first, ...args, "--remote", "--config", this.config], {
      maxBuffer: 1 << 24,
    });
  }

  async head(key) {
    return this.sizes.has(key) ? { size: this.sizes.get(key) } : null;
  }

  async putFile(key, path) {
    await this.wranglerRun([
      "r2", "object", "put", `${this.bucket}/${key}`, "--file", path,
      "--content-type", "application/octet-stream",
    ]);
    this.sizes.set(key, (await stat(path)).size);
  }

  async putBytes(key, bytes) {
    const directory = await mkdtemp(join(tmpdir(), "affiliate-publish-"));
    try {
      const path = join(directory, "object");
      await writeFile(path, bytes);
      await this.wranglerRun(["r2", "object", "put", `${this.bucket}/${key}`, "--file", path]);
      this.sizes.set(key, bytes.length);
    } finally {
      await rm(directory, { recursive: true, force: true });
    }
  }

  async putKey(key, value) {
    await this.wranglerRun(["kv", "key", "put", key, value, "--binding", this.namespaceBinding]);
  }
}
