#include "tools/affiliate-serve/service/access_log.h"

#include <charconv>
#include <string_view>

namespace affiliate::serve {

namespace {

void AppendField(std::string& line, std::string_view key, std::string_view value) {
  line += key;
  tools::AppendJsonString(line, value);
}

template <typename Number>
void AppendNumber(std::string& line, std::string_view key, Number value) {
  char digits[32];
  line += key;
  line.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

std::string RequestLine(const RequestRecord& record) {
  std::string line;
  line.reserve(256 + record.target.size() + record.user_agent.size() + record.referer.size());
  AppendField(line, "{\"client\":", record.client);
  if (!record.proxy.empty()) AppendField(line, ",\"proxy\":", record.proxy);
  AppendField(line, ",\"method\":", record.method);
  AppendField(line, ",\"target\":", record.target);
  if (!record.product.empty()) AppendField(line, ",\"product\":", record.product);
  if (record.has_id) AppendField(line, ",\"id\":", record.id);
  AppendNumber(line, ",\"status\":", record.status);
  if (!record.range.empty()) AppendField(line, ",\"range\":", record.range);
  AppendNumber(line, ",\"bytes\":", record.bytes_sent);
  char duration[32];
  line += ",\"duration_ms\":";
  line.append(duration, std::to_chars(duration, duration + sizeof duration, record.duration_ms,
                                      std::chars_format::fixed, 3)
                            .ptr);
  if (!record.complete) line += ",\"complete\":false";
  if (!record.user_agent.empty()) AppendField(line, ",\"user_agent\":", record.user_agent);
  if (!record.referer.empty()) AppendField(line, ",\"referer\":", record.referer);
  line += '}';
  return line;
}

}  // namespace affiliate::serve
