// R2's objects through its S3-compatible API, signed with the account's
// S3 credentials: what remote publishing and collecting use. Every part
// (or a small file whole) carries its SHA-256, which R2 checks before it
// keeps a byte; what R2 then says of the object (its ETag) is what the
// mapping records.
import { createHash } from "node:crypto";

import { AwsClient } from "aws4fetch";

import { partSizeFor, readParts } from "./file_parts.js";

const PART_SIZE = 64 << 20;

function xmlValues(xml, tag) {
  const values = [];
  const pattern = new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, "g");
  for (let match = pattern.exec(xml); match !== null; match = pattern.exec(xml)) {
    values.push(
      match[1]
        .replace(/&quot;/g, '"')
        .replace(/&apos;/g, "'")
        .replace(/&lt;/g, "<")
        .replace(/&gt;/g, ">")
        .replace(/&amp;/g, "&"),
    );
  }
  return values;
}

const xmlEscape = (text) =>
  text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
const unquote = (etag) => (etag ?? "").replace(/^"|"$/g, "");

export class S3Error extends Error {}

export class S3Objects {
  // endpoint: "https://ACCOUNT.r2.cloudflarestorage.com"; fetch and retries
  // are for the tests.
  constructor({ endpoint, bucket, accessKeyId, secretAccessKey, partSize = PART_SIZE, fetch, retries }) {
    this.base = `${endpoint.replace(/\/$/, "")}/${encodeURIComponent(bucket)}`;
    this.client = new AwsClient({ accessKeyId, secretAccessKey, service: "s3", region: "auto", retries });
    this.partSize = partSize;
    this.fetch = fetch ?? globalThis.fetch;
  }

  url(key, query = "") {
    const path = key === "" ? "" : `/${key.split("/").map(encodeURIComponent).join("/")}`;
    return `${this.base}${path}${query === "" ? "" : `?${query}`}`;
  }

  async call(method, url, { headers = {}, body, allow = [] } = {}) {
    const signed = await this.client.sign(url, { method, headers, body });
    const response = await this.fetch(signed.url, {
      method,
      headers: signed.headers,
      body,
    });
    if (!response.ok && !allow.includes(response.status)) {
      const text = await response.text();
      const code = xmlValues(text, "Code")[0] ?? String(response.status);
      const message = xmlValues(text, "Message")[0] ?? text.slice(0, 200);
      throw new S3Error(`${method} ${url}: ${code}: ${message}`);
    }
    return response;
  }

  // A body with its SHA-256 in the two places R2 checks it: the signed
  // payload hash, and the object's checksum.
  async send(method, url, bytes, digest, headers = {}) {
    const checksum = digest.toString("base64");
    const response = await this.call(method, url, {
      body: bytes,
      headers: {
        ...headers,
        "X-Amz-Content-Sha256": digest.toString("hex"),
        "x-amz-checksum-sha256": checksum,
      },
    });
    const echoed = response.headers.get("x-amz-checksum-sha256");
    if (echoed !== null && echoed !== checksum) {
      throw new S3Error(`${url}: R2 kept the checksum ${echoed}, not the ${checksum} sent`);
    }
    await response.arrayBuffer();
    return { etag: unquote(response.headers.get("etag")), checksum };
  }

  async head(key) {
    const response = await this.call("HEAD", this.url(key), { allow: [404] });
    if (response.status === 404) return null;
    return { size: Number(response.headers.get("content-length")), etag: unquote(response.headers.get("etag")) };
  }

  async putFile(key, path, size) {
    const partSize = partSizeFor(size, this.partSize);
    const contentType = { "Content-Type": "application/octet-stream" };
    if (size <= partSize) {
      let etag;
      const sha256 = await readParts(path, size, partSize, async (bytes, _, digest) => {
        ({ etag } = await this.send("PUT", this.url(key), bytes, digest, contentType));
      });
      return { etag, sha256 };
    }
    const created = await this.call("POST", this.url(key, "uploads"), {
      headers: { ...contentType, "x-amz-checksum-algorithm": "SHA256" },
    });
    const uploadId = xmlValues(await created.text(), "UploadId")[0];
    if (!uploadId) throw new S3Error(`${key}: R2 gave no upload ID`);
    const upload = `uploadId=${encodeURIComponent(uploadId)}`;
    try {
      const parts = [];
      const sha256 = await readParts(path, size, partSize, async (bytes, number, digest) => {
        const sent = await this.send("PUT", this.url(key, `partNumber=${number}&${upload}`), bytes, digest);
        parts.push({ number, ...sent });
      });
      const body = `<CompleteMultipartUpload>${parts
        .map(
          (part) =>
            `<Part><PartNumber>${part.number}</PartNumber><ETag>"${xmlEscape(part.etag)}"</ETag>` +
            `<ChecksumSHA256>${part.checksum}</ChecksumSHA256></Part>`,
        )
        .join("")}</CompleteMultipartUpload>`;
      const completed = await this.call("POST", this.url(key, upload), { body });
      const text = await completed.text();
      // A completion can fail inside a 200.
      if (xmlValues(text, "Code").length > 0) throw new S3Error(`${key}: ${text.slice(0, 300)}`);
      const etag = unquote(xmlValues(text, "ETag")[0]);
      if (etag === "") throw new S3Error(`${key}: R2 gave no ETag for the completed upload`);
      return { etag, sha256 };
    } catch (error) {
      await this.call("DELETE", this.url(key, upload)).catch(() => {});
      throw error;
    }
  }

  async putBytes(key, bytes) {
    return this.send("PUT", this.url(key), bytes, createHash("sha256").update(bytes).digest());
  }

  async list(prefix) {
    const objects = [];
    let token = null;
    do {
      let query = `list-type=2&prefix=${encodeURIComponent(prefix)}`;
      if (token !== null) query += `&continuation-token=${encodeURIComponent(token)}`;
      const text = await (await this.call("GET", this.url("", query))).text();
      for (const entry of xmlValues(text, "Contents")) {
        objects.push({
          key: xmlValues(entry, "Key")[0],
          size: Number(xmlValues(entry, "Size")[0]),
          uploaded: Date.parse(xmlValues(entry, "LastModified")[0]),
        });
      }
      token = xmlValues(text, "IsTruncated")[0] === "true" ? xmlValues(text, "NextContinuationToken")[0] : null;
    } while (token);
    return objects;
  }

  async delete(keys) {
    for (let at = 0; at < keys.length; at += 1000) {
      const body = `<Delete><Quiet>true</Quiet>${keys
        .slice(at, at + 1000)
        .map((key) => `<Object><Key>${xmlEscape(key)}</Key></Object>`)
        .join("")}</Delete>`;
      const md5 = createHash("md5").update(body).digest("base64");
      const text = await (await this.call("POST", this.url("", "delete"), { body, headers: { "Content-MD5": md5 } })).text();
      if (xmlValues(text, "Error").length > 0) throw new S3Error(`deleting: ${text.slice(0, 300)}`);
    }
  }
}
