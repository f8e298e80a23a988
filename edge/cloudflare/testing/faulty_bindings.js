// The Worker with its bindings wrapped, for the tests: each request's
// x-faults field (JSON) names faults to inject into its R2 and KV calls,
// and /__gate/NAME/* lets a test hold a call until it opens the gate.
//
// A fault: { method: "get"|"head"|"KV.get", key: a key prefix, nth: the
// matching call it strikes (1 first; every one when absent), action }:
//   throw          the call throws
//   hold: NAME     the call waits for /__gate/NAME/open
//   short: N       the body comes N bytes short   long: N  N bytes long
//   replace        the object is replaced, same size, one byte changed, first
//   resize         the object is replaced by one a byte shorter, first
// /__calls/METHOD/KEY counts the calls made for the key.
import worker from "../src/worker.js";

const gates = new Map();
const calls = new Map();

function gate(name) {
  let entry = gates.get(name);
  if (entry === undefined) {
    entry = { reached: 0, open: false };
    gates.set(name, entry);
  }
  return entry;
}

// A request waits on a timer of its own: the runtime cancels one that waits
// on a promise another request settles, as hung.
async function until(condition) {
  while (!condition()) await new Promise((resolve) => setTimeout(resolve, 5));
}

// The body passed through `transform`, as a byte stream of the runtime's
// own, as R2's bodies are (a reader may read it into its own buffer).
function reshaped(object, transform) {
  // eslint-disable-next-line no-undef -- a Workers runtime global
  const bytes = new IdentityTransformStream();
  object.body.pipeThrough(transform).pipeTo(bytes.writable).catch(() => {});
  const body = bytes.readable;
  return new Proxy(object, {
    get(target, property) {
      if (property === "body") return body;
      const value = target[property];
      return typeof value === "function" ? value.bind(target) : value;
    },
  });
}

function trimmed(by) {
  let left = null;
  return (object, length) => {
    left = length - by;
    return reshaped(object, new TransformStream({
      transform(chunk, controller) {
        const keep = Math.max(0, Math.min(chunk.byteLength, left));
        left -= keep;
        if (keep > 0) controller.enqueue(chunk.subarray(0, keep));
      },
    }));
  };
}

function lengthened(by) {
  return (object) =>
    reshaped(object, new TransformStream({
      flush(controller) {
        controller.enqueue(new Uint8Array(by).fill(0x41));
      },
    }));
}

async function rewrite(bucket, key, change) {
  const whole = await bucket.get(key);
  const bytes = new Uint8Array(await whole.arrayBuffer());
  await bucket.put(key, change(bytes));
}

function wrapped(binding, prefix, faults, state) {
  return new Proxy(binding, {
    get(target, property) {
      const value = target[property];
      if (typeof value !== "function") return value;
      const method = `${prefix}${String(property)}`;
      return async (key, ...rest) => {
        const count = `${method} ${key}`;
        calls.set(count, (calls.get(count) ?? 0) + 1);
        let after = null;
        for (const [number, fault] of faults.entries()) {
          if (fault.method !== method || !String(key).startsWith(fault.key ?? "")) continue;
          state[number] = (state[number] ?? 0) + 1;
          if (fault.nth !== undefined && state[number] !== fault.nth) continue;
          if (fault.action === "throw") throw new Error(`injected: ${method} ${key} failed`);
          if (fault.hold) {
            const held = gate(fault.hold);
            held.reached++;
            await until(() => held.open);
          }
          if (fault.action === "replace") {
            await rewrite(target, key, (bytes) => {
              bytes[bytes.length - 1] ^= 0xff;
              return bytes;
            });
          }
          if (fault.action === "resize") await rewrite(target, key, (bytes) => bytes.subarray(1));
          if (fault.short) after = trimmed(fault.short);
          if (fault.long) after = lengthened(fault.long);
        }
        const result = await value.call(target, key, ...rest);
        return after && result?.body ? after(result, rest[0]?.range?.length ?? result.size) : result;
      };
    },
  });
}

export default {
  async fetch(request, env, ctx) {
    const url = new URL(request.url);
    const control = /^\/__gate\/([^/]+)\/(open|reached)$/.exec(url.pathname);
    if (control) {
      const held = gate(control[1]);
      if (control[2] === "open") held.open = true;
      else await until(() => held.reached > 0);
      return new Response("ok");
    }
    if (url.pathname.startsWith("/__calls/")) {
      return new Response(String(calls.get(decodeURIComponent(url.pathname.slice(9)).replace("/", " ")) ?? 0));
    }
    const faults = JSON.parse(request.headers.get("x-faults") ?? "[]");
    const state = [];
    const faulty = {
      ...env,
      FILES: wrapped(env.FILES, "", faults, state),
      PRODUCTS: wrapped(env.PRODUCTS, "KV.", faults, state),
    };
    return worker.fetch(request, faulty, ctx);
  },
};
