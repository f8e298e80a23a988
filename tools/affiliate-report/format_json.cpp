/*
 * Builds one JSON object by appending to a string: first the rows, then a summary with the totals,
 * the filter and what the reading had to leave out. The small helpers append a key and its value,
 * and the key they are given already carries its quotes, colon and leading comma. The order of the
 * calls therefore decides the punctuation, and a member moved to the front must lose its comma.
 */
#include "tools/affiliate-report/formats.h"
#include "tools/common/text.h"

namespace affiliate::report {

namespace {

void AppendNumber(std::string& out, const char* key, uint64_t value) {
  out += key;
  out += std::to_string(value);
}

// An empty string means that the filter was not set, and is written as null so that a program need
// not tell "" from a real value.
void AppendOptional(std::string& out, const char* key, const std::string& value) {
  out += key;
  out += value.empty() ? "null" : tools::JsonString(value);
}

void AppendList(std::string& out, const char* key, const std::vector<std::string>& values) {
  out += key;
  out += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += tools::JsonString(values[i]);
  }
  out += ']';
}

}  // namespace

std::string FormatJson(const Report& report) {
  std::string out = "{\"rows\":[";
  for (size_t i = 0; i < report.rows.size(); ++i) {
    const Row& row = report.rows[i];
    // The separator goes before a row, so none trails after the last; with no rows the array is
    // just a line break, which is still valid JSON.
    out += i == 0 ? "\n" : ",\n";
    out += '{';
    // Without a breakdown by day the key is left out altogether, not set to null.
    if (report.by_day) out += "\"day\":\"" + row.day + "\",";
    out += "\"product\":" + tools::JsonString(row.product);
    // The ID's bytes: as JSON has no bytes, \u00XX is the byte XX; and in hex.
    out += ",\"id\":" + tools::JsonString(row.id) + ",\"id_hex\":\"" + tools::Hex(row.id) + '"';
    AppendNumber(out, ",\"downloads\":", row.downloads);
    AppendNumber(out, ",\"clients\":", row.clients);
    AppendNumber(out, ",\"bytes\":", row.bytes);
    out += '}';
  }
  const Summary& summary = report.summary;
  out += "\n],\"summary\":{";
  AppendNumber(out, "\"downloads\":", report.downloads);
  AppendNumber(out, ",\"bytes\":", report.bytes);
  AppendOptional(out, ",\"since\":", report.filter.since);
  AppendOptional(out, ",\"until\":", report.filter.until);
  AppendOptional(out, ",\"product\":", report.filter.product);
  AppendNumber(out, ",\"lines\":", summary.lines);
  AppendNumber(out, ",\"skipped_lines\":", summary.bad_lines);
  AppendList(out, ",\"first_skipped_lines\":", summary.first_bad_lines);
  AppendNumber(out, ",\"dropped_log_lines\":", summary.dropped_log_lines);
  AppendNumber(out, ",\"ranges_without_size\":", summary.unjudged);
  AppendList(out, ",\"read_errors\":", summary.read_errors);
  AppendNumber(out, ",\"edge_rows\":", summary.edge_rows);
  out += ",\"counts_may_be_low\":";
  out += CountsMayBeLow(summary) ? "true" : "false";
  out += "}}\n";
  return out;
}

}  // namespace affiliate::report
