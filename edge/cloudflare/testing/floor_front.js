// The benchmark's floor, in front of the Worker: /floor/PRODUCT answers
// with the product's R2 object piped through untouched (no plan, no
// counting), what any Worker serving R2 pays. Everything else goes to
// the Worker.
import worker from "../src/worker.js";
import { fileKey, mappingKey } from "../src/published.js";

export default {
  async fetch(request, env, ctx) {
    const floor = /^\/floor\/([^/]+)$/.exec(new URL(request.url).pathname);
    if (floor === null) return worker.fetch(request, env, ctx);
    const mapping = JSON.parse(await env.PRODUCTS.get(mappingKey(floor[1])));
    const object = await env.FILES.get(fileKey(mapping.sha256));
    return new Response(object.body, { headers: { "Content-Length": String(object.size) } });
  },
};
