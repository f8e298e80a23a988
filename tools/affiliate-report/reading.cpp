/*
 * Turns server log lines and edge answers into calls of Tally::Add, both through the same Filter.
 * A log is read line by line and an edge answer is parsed whole; in both, an unusable entry is
 * noted as bad and skipped. A newer log format stops ReadLog with an error, but what earlier lines
 * added stays in the tally and summary. A log request adds at most one download, with its client,
 * while an edge row brings its own totals and no client.
 */
#include "tools/affiliate-report/reading.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>

#include "tools/affiliate-report/calendar.h"
#include "tools/affiliate-report/client_address.h"
#include "tools/affiliate-report/json_result.h"
#include "tools/affiliate-report/log_line.h"
#include "tools/common/text.h"

namespace affiliate::report {

namespace {

void NoteBadLine(Summary& summary, std::string_view name, uint64_t number) {
  ++summary.bad_lines;
  // Only the names are capped: 8 bad lines over several logs give a count of 8 and 5 names.
  if (summary.first_bad_lines.size() < kBadLinesNamed) {
    summary.first_bad_lines.push_back(std::string(name) + ":" + std::to_string(number));
  }
}

// A count as the SQL API gives it: a number, or a 64-bit integer in a
// string. Sampled rows sum to whole numbers too.
bool ReadCount(simdjson::dom::element element, uint64_t& count) {
  if (element.is_string()) {
    const std::string_view text = element.get_string().value_unsafe();
    // The whole text must be digits: "12" gives 12, while "12.5" stops at the point and fails the
    // end check. Empty text and values past 64 bits fail through `error`.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    return error == std::errc() && end == text.data() + text.size();
  }
  if (element.is_uint64()) return Got(element.get_uint64(), count);
  double number = 0;
  // Negative integers arrive here too, as doubles, and are refused. The upper bound keeps llround
  // within a 64-bit signed integer.
  if (!Got(element.get_double(), number) || number < 0 || number > 1e18) return false;
  count = static_cast<uint64_t>(std::llround(number));
  return true;
}

// "YYYY-MM-DD", from "YYYY-MM-DD HH:MM:SS" or an RFC 3339 time.
std::string_view EdgeDay(std::string_view time) {
  // "2024-05-01T10:00:00Z" gives "2024-05-01". Shorter or malformed text gives an empty view,
  // which ReadEdge takes as a bad row.
  const std::string_view day = time.substr(0, 10);
  return IsDay(day) ? day : std::string_view();
}

}  // namespace

bool Filter::Keeps(std::string_view day, std::string_view product_name) const {
  // Days in this form sort as text in date order. Both bounds are inclusive.
  if (!since.empty() && day < since) return false;
  if (!until.empty() && day > until) return false;
  return product.empty() || product == product_name;
}

bool ReadLog(LineReader& reader, const Filter& filter, Tally& tally, Summary& summary,
             std::string& error) {
  simdjson::dom::parser parser;
  LogLine line;
  std::string_view text;
  uint64_t number = 0;
  while (reader.Next(text)) {
    ++number;
    ++summary.lines;
    // Only a request leaves the switch for the counting below; the `continue` of other cases goes
    // on to the next line of the log.
    switch (ReadLogLine(parser, text, line)) {
      case LineKind::kRequest:
        break;
      case LineKind::kDroppedLines:
        // Passing the filter's own product makes the product test succeed, so the day alone
        // decides.
        if (filter.Keeps(line.day, filter.product)) {
          summary.dropped_log_lines += line.dropped;
        }
        continue;
      case LineKind::kOtherEvent:
        continue;
      case LineKind::kBad:
        NoteBadLine(summary, reader.name(), number);
        continue;
      case LineKind::kUnknownFormat:
        error = reader.name() + ":" + std::to_string(number) + ": log format " +
                std::to_string(line.format) + " is newer than this affiliate-report reads (up to " +
                std::to_string(kNewestLogFormat) + "); use the affiliate-report of that server";
        return false;
    }
    // Health checks, metrics and requests for no product or ID count nothing.
    if (!line.has_product || !line.has_id) continue;
    const std::string_view day = line.day;
    if (!filter.Keeps(day, line.product)) continue;
    const Verdict verdict = Judge(line.response);
    if (verdict == Verdict::kUnknownSize) ++summary.unjudged;
    const bool download = verdict == Verdict::kDownload;
    // Bytes count whatever the verdict, so a partial response still adds its traffic.
    tally.Add(day, line.product, line.id, line.bytes, download ? 1 : 0,
              download ? ClientAddress(line.client) : std::string_view());
  }
  // A log that broke off still returns true: the lines before the break stay counted, and the
  // summary says why it ended.
  if (!reader.error().empty()) summary.read_errors.push_back(reader.name() + ": " + reader.error());
  return true;
}

bool ReadEdge(std::string_view json, std::string_view name, const Filter& filter, Tally& tally,
              Summary& summary, std::string& error) {
  simdjson::dom::parser parser;
  simdjson::dom::element answer;
  simdjson::dom::array data;
  if (!Got(parser.parse(json.data(), json.size()), answer) ||
      !Got(answer["data"].get_array(), data)) {
    error = std::string(name) + ": not an answer of the Analytics Engine SQL API (FORMAT JSON)";
    return false;
  }
  std::string id;
  uint64_t number = 0;
  for (const simdjson::dom::element row : data) {
    ++number;
    std::string_view time;
    std::string_view product;
    std::string_view id_hex;
    simdjson::dom::element downloads_field;
    simdjson::dom::element bytes_field;
    uint64_t downloads = 0;
    uint64_t bytes = 0;
    // The order matters: `id_hex` is read before FromHex decodes it into `id`, and both count
    // fields are found before ReadCount converts them.
    if (!Got(row["day"].get_string(), time) || !Got(row["product"].get_string(), product) ||
        !Got(row["id_hex"].get_string(), id_hex) || !tools::FromHex(id_hex, id) ||
        EdgeDay(time).empty() || !Got(row["downloads"], downloads_field) ||
        !Got(row["bytes"], bytes_field) || !ReadCount(downloads_field, downloads) ||
        !ReadCount(bytes_field, bytes)) {
      NoteBadLine(summary, std::string(name) + " row", number);
      continue;
    }
    // Counted before the filter, so rows outside it are included.
    ++summary.edge_rows;
    const std::string_view day = EdgeDay(time);
    if (filter.Keeps(day, product)) tally.Add(day, product, id, bytes, downloads, {});
  }
  return true;
}

}  // namespace affiliate::report
