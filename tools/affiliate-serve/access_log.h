// The log: one JSON object per line on stderr, for each request and for the
// server's own events (listening, reloads, shutdown).
#ifndef TOOLS_AFFILIATE_SERVE_ACCESS_LOG_H_
#define TOOLS_AFFILIATE_SERVE_ACCESS_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/common/text.h"

namespace affiliate::serve {

struct RequestRecord {
  std::string client;  // address:port
  std::string method;
  std::string target;  // as sent, cut to a sensible length
  std::string product;
  std::string id;
  bool has_id = false;
  unsigned status = 0;
  std::string range;        // "first-last" of a 206, empty otherwise
  uint64_t bytes_sent = 0;  // of the body
  double duration_ms = 0;
  bool complete = true;  // false: the connection ended before the response did
};

using tools::JsonString;

std::string RequestLine(const RequestRecord& record);

// Writes one line (with its newline) in a single write, so that the lines
// of several threads never mix.
void WriteLogLine(const std::string& json);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_ACCESS_LOG_H_
