// One line of affiliate-serve's log, read with simdjson: a request, the
// writer's note of lines it had to drop, another event, or a line the
// report cannot use.
#ifndef TOOLS_AFFILIATE_REPORT_LOG_LINE_H_
#define TOOLS_AFFILIATE_REPORT_LOG_LINE_H_

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/affiliate-report/counting_rule.h"

namespace affiliate::report {

// The request lines' format this report reads: 1 had no "log_format" and
// no "size"; 2 added both.
inline constexpr int64_t kNewestLogFormat = 2;

enum class LineKind {
  kRequest,
  kDroppedLines,  // "log_lines_dropped": `dropped` lines are missing
  kOtherEvent,
  kBad,            // not JSON, or a field missing or of the wrong type
  kUnknownFormat,  // a request line of a format newer than kNewestLogFormat
};

// The fields the report needs, as bytes: the log writes each byte that is
// not printable ASCII as \u00XX, and they are turned back into that byte.
struct LogLine {
  std::string time;       // RFC 3339, UTC
  std::string_view day;   // of `time`, "YYYY-MM-DD"
  std::string known_day;  // the last day found to exist, so that most lines check none
  std::string client;     // as logged, with its port when it has one
  std::string product;
  std::string id;
  bool has_product = false;
  bool has_id = false;
  uint64_t bytes = 0;
  Response response;
  uint64_t dropped = 0;
  int64_t format = 0;
};

// Fills `line` (whose strings it reuses) from `text`, which must have
// simdjson::SIMDJSON_PADDING readable bytes after its end.
LineKind ReadLogLine(simdjson::dom::parser& parser, std::string_view text, LogLine& line);

}  // namespace affiliate::report

#endif  // TOOLS_AFFILIATE_REPORT_LOG_LINE_H_
