// The deployed KV namespace through wrangler, which holds the account's
// login: single keys with `kv key`, many with one `kv bulk` call per
// 10,000 (the API's batch), never a process per key. `where` is
// ["--remote"], or ["--local", "--persist-to", DIR] for wrangler's local KV.
import { execFile } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
const BATCH = 10000;

export class WranglerKeys {
  constructor({ wrangler, binding = "PRODUCTS", config, where = ["--remote"] }) {
    this.wrangler = wrangler;
    this.binding = binding;
    this.config = config;
    this.where = where;
  }

  async wranglerRun(args) {
    const [command, ...first] = this.wrangler;
    try {
      const { stdout } = await run(
        command,
        [...first, ...args, "--binding", this.binding, ...this.where, "--config", this.config],
        { maxBuffer: 1 << 28, env: { ...process.env, WRANGLER_SEND_METRICS: "false" } },
      );
      return stdout;
    } catch (error) {
      throw new Error(`wrangler ${args.slice(0, 3).join(" ")}: ${(error.stderr || error.message).trim()}`);
    }
  }

  // For the keys read back (mappings, JSON): wrangler answers a missing
  // key with the text "Value not found" and success, and ends a value with
  // a line feed of its own.
  async get(key) {
    const text = (await this.wranglerRun(["kv", "key", "get", key, "--text"])).replace(/\n$/, "");
    return text === "Value not found" ? null : text;
  }

  async put(key, value, metadata) {
    const extra = metadata === undefined ? [] : ["--metadata", JSON.stringify(metadata)];
    await this.wranglerRun(["kv", "key", "put", key, value, ...extra]);
  }

  async list(prefix) {
    const keys = JSON.parse(await this.wranglerRun(["kv", "key", "list", "--prefix", prefix]));
    return keys.map(({ name, metadata }) => ({ name, metadata }));
  }

  async withFile(contents, call) {
    const directory = await mkdtemp(join(tmpdir(), "affiliate-kv-"));
    try {
      const path = join(directory, "bulk.json");
      await writeFile(path, JSON.stringify(contents));
      return await call(path);
    } finally {
      await rm(directory, { recursive: true, force: true });
    }
  }

  async putMany(entries) {
    for (let at = 0; at < entries.length; at += BATCH) {
      await this.withFile(entries.slice(at, at + BATCH), (path) =>
        this.wranglerRun(["kv", "bulk", "put", path]),
      );
    }
  }

  async deleteMany(keys) {
    for (let at = 0; at < keys.length; at += BATCH) {
      await this.withFile(keys.slice(at, at + BATCH), (path) =>
        this.wranglerRun(["kv", "bulk", "delete", path, "--force"]),
      );
    }
  }
}
