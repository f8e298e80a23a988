// The Worker's record of downloads: one Workers Analytics Engine data point
// per download, by the rule affiliate-report counts the server's log with.
// A download counts once, when the response that sends the file's last
// byte completes: a 200, or a 206 whose range ends at the last byte, every
// byte of it sent. HEAD, 304, errors and cut responses never count.
//
// Binding: DOWNLOADS (an Analytics Engine dataset), optional: without it
// nothing is written. A data point holds
//   blobs:   [product, the ID's bytes in hex, the client's country]
//   doubles: [status, bytes sent]
//   indexes: [product]
// and docs/reporting.md gives the query whose answer affiliate-report
// --edge reads.
import { hex } from "./published.js";

// begin and end (exclusive): the bytes of the file of `size` it sends.
export function endsTheFile({ status, end, size }) {
  return status === 200 || (status === 206 && end === size);
}

export function downloadDataPoint({ product, id, status, begin, end }, country) {
  return {
    blobs: [product, hex(id), country ?? ""],
    doubles: [status, end - begin],
    indexes: [product],
  };
}

// Once `sent` says whether every byte went out: the data point of the
// response `response` ({ product, id, status, begin, end, size }) when it
// is a download.
export async function countWhenSent(sent, env, request, response) {
  if (!(await sent) || !env.DOWNLOADS || !endsTheFile(response)) return;
  // Awaited, for a binding that answers later (a test's recorder); the
  // platform's own returns nothing.
  await env.DOWNLOADS.writeDataPoint(downloadDataPoint(response, request.cf?.country));
}
