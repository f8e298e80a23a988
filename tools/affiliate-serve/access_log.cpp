/*
 * Formats a request record as one JSON object, with texts passed through JsonString and optional
 * fields left out when they are empty.
 */
#include "tools/affiliate-serve/access_log.h"

#include <cstdio>

namespace affiliate::serve {

std::string RequestLine(const RequestRecord& record) {
  char duration[32];
  // Written unquoted as a JSON number with three decimals: 1.5 becomes 1.500.
  std::snprintf(duration, sizeof duration, "%.3f", record.duration_ms);
  std::string line = "{\"client\":" + JsonString(record.client);
  if (!record.proxy.empty()) line += ",\"proxy\":" + JsonString(record.proxy);
  line += ",\"method\":" + JsonString(record.method) + ",\"target\":" + JsonString(record.target);
  if (!record.product.empty()) line += ",\"product\":" + JsonString(record.product);
  // The flag decides, not the text, so an empty ID still appears as "".
  if (record.has_id) line += ",\"id\":" + JsonString(record.id);
  line += ",\"status\":" + std::to_string(record.status);
  if (!record.range.empty()) line += ",\"range\":" + JsonString(record.range);
  line += ",\"bytes\":" + std::to_string(record.bytes_sent) + ",\"duration_ms\":" + duration;
  // Written only when false, so a line without it stands for a complete response.
  if (!record.complete) line += ",\"complete\":false";
  if (!record.user_agent.empty()) line += ",\"user_agent\":" + JsonString(record.user_agent);
  if (!record.referer.empty()) line += ",\"referer\":" + JsonString(record.referer);
  return line + "}";
}

}  // namespace affiliate::serve
