// The log's request lines: one JSON object per request, as the log writer
// takes them.
#ifndef TOOLS_AFFILIATE_SERVE_ACCESS_LOG_H_
#define TOOLS_AFFILIATE_SERVE_ACCESS_LOG_H_

#include <cstdint>
#include <string>

#include "tools/common/text.h"

namespace affiliate::serve {

struct RequestRecord {
  std::string client;  // address:port (an IPv6 address in brackets), or a proxy's client's address
  std::string proxy;   // the trusted proxy's address:port, when it named the client
  std::string method;
  std::string target;      // as sent, cut to a sensible length
  std::string user_agent;  // the same; empty when not sent
  std::string referer;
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

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_ACCESS_LOG_H_
