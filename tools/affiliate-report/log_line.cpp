/*
 * Turns one JSON line of the log into a LogLine and says what kind of line it is. ReadLogLine
 * resets the line and passes the object's fields to ReadField, which stores the values and notes
 * in a Seen which fields were there. Judged decides last, because fields may come in any order and
 * what is required depends on the others. The LogLine is reused: its strings keep the former
 * line's text when a field is absent, so product and id count only with has_product and has_id.
 */
#include "tools/affiliate-report/log_line.h"

#include <charconv>

#include "tools/affiliate-report/calendar.h"
#include "tools/affiliate-report/json_result.h"

namespace affiliate::report {

namespace {

using simdjson::dom::element;

// The JSON string's characters as bytes: each is U+0000..U+00FF, as the
// log writes them. False for a character above U+00FF.
bool AssignBytes(std::string_view utf8, std::string& bytes) {
  bytes.clear();
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      bytes += static_cast<char>(lead);
      ++i;
    } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      // U+0080 to U+00FF take two bytes in UTF-8, led by C2 or C3. The lead gives the top two bits
      // and the next byte the low six: C3 A9 gives C0 | 29 = E9. The parser has already checked
      // that the text is valid UTF-8.
      bytes += static_cast<char>(((lead & 0x03U) << 6) | (next & 0x3FU));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

bool ReadString(element field, std::string& out) {
  // The view points into the parser's memory, which the next parse reuses, so the bytes are copied
  // out.
  std::string_view text;
  return Got(field.get_string(), text) && AssignBytes(text, out);
}

// "first-last", as the server logs a 206's range.
bool ReadRangeLast(std::string_view range, uint64_t& last) {
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos || dash == 0) return false;
  uint64_t first = 0;
  const char* end = range.data() + dash;
  if (std::from_chars(range.data(), end, first).ptr != end) return false;
  const char* tail_end = range.data() + range.size();
  const auto [ptr, error] = std::from_chars(end + 1, tail_end, last);
  // The number must reach the end of the text, so "0-99" gives 99 while "0-99x", "0-" and "9-3"
  // are refused, as is a last byte too large for 64 bits.
  return error == std::errc() && ptr == tail_end && dash + 1 < range.size() && first <= last;
}

// What the fields of one object said, before the line is judged whole.
struct Seen {
  // These flags tell a missing field from one whose value is zero or false, which the values alone
  // cannot show.
  bool time = false, client = false, method = false, status = false, bytes = false;
  bool event = false, dropped = false, range = false, format = false;
  bool dropped_event = false;
  uint64_t range_last = 0;
  uint64_t size = 0;
  bool size_seen = false;
};

// One field into `line` and `seen`; false when it is of the wrong type.
bool ReadField(std::string_view key, element field, LogLine& line, Seen& seen) {
  std::string_view text;
  // The first letter picks the few names to compare with. An empty key goes to the default, and
  // unknown keys are accepted, so a field added to the log does not make its lines bad.
  switch (key.empty() ? '\0' : key[0]) {
    case 't':
      if (key != "time") return true;
      seen.time = true;
      return Got(field.get_string(), text) && (line.time.assign(text), true);
    case 'c':
      if (key == "client") {
        seen.client = true;
        return ReadString(field, line.client);
      }
      // Has no flag in Seen: when the field is absent, the true set by ReadLogLine stands.
      if (key == "complete") return Got(field.get_bool(), line.response.complete);
      if (key == "count") {
        seen.dropped = true;
        return Got(field.get_uint64(), line.dropped);
      }
      return true;
    case 'm':
      if (key != "method") return true;
      seen.method = true;
      if (!Got(field.get_string(), text)) return false;
      line.response.get = text == "GET";
      return true;
    case 'p':
      if (key != "product") return true;
      line.has_product = true;
      return ReadString(field, line.product);
    case 'i':
      if (key != "id") return true;
      line.has_id = true;
      return ReadString(field, line.id);
    case 's':
      if (key == "status") {
        uint64_t status = 0;
        // The bound is checked on the 64-bit value, before the cast could cut it.
        if (!Got(field.get_uint64(), status) || status > 999) return false;
        line.response.status = static_cast<unsigned>(status);
        seen.status = true;
        return true;
      }
      if (key == "size") {
        seen.size_seen = true;
        return Got(field.get_uint64(), seen.size);
      }
      return true;
    case 'r':
      if (key != "range") return true;
      seen.range = true;
      return Got(field.get_string(), text) && ReadRangeLast(text, seen.range_last);
    case 'b':
      if (key != "bytes") return true;
      seen.bytes = true;
      return Got(field.get_uint64(), line.bytes);
    case 'e':
      if (key != "event") return true;
      seen.event = true;
      if (!Got(field.get_string(), text)) return false;
      seen.dropped_event = text == "log_lines_dropped";
      return true;
    case 'l':
      if (key != "log_format") return true;
      seen.format = true;
      return Got(field.get_int64(), line.format);
    default:
      return true;
  }
}

LineKind Judged(LogLine& line, const Seen& seen) {
  // The log's times are "YYYY-MM-DDTHH:MM:SS.mmmZ"; most lines are of a
  // day already found to exist.
  const std::string_view time = line.time;
  // Twenty characters is the form without a fraction, as in 2024-05-01T12:00:00Z. The length is
  // tested first, so reading character 10 and the last one stays within the string.
  if (!seen.time || time.size() < 20 || time[10] != 'T' || time.back() != 'Z') {
    return LineKind::kBad;
  }
  // A view into line.time, valid until that string changes; known_day is a copy of its own and so
  // outlasts the line.
  line.day = time.substr(0, 10);
  if (line.day != line.known_day) {
    if (!IsDay(line.day)) return LineKind::kBad;
    line.known_day.assign(line.day);
  }
  // Events are settled before the request's fields are asked for, since they need no client,
  // method or status.
  if (seen.event) {
    if (!seen.dropped_event) return LineKind::kOtherEvent;
    return seen.dropped ? LineKind::kDroppedLines : LineKind::kBad;
  }
  if (!seen.format) line.format = 1;
  // Tested before the required fields, so that a line of a newer format is reported as such and
  // not as bad. A missing format counts as 1, 3 is unknown, and 0 is bad.
  if (line.format > kNewestLogFormat) return LineKind::kUnknownFormat;
  if (line.format < 1) return LineKind::kBad;
  if (!seen.client || !seen.method || !seen.status || !seen.bytes) return LineKind::kBad;
  Response& response = line.response;
  if (seen.range) response.range_last = seen.range_last;
  if (seen.size_seen) response.size = seen.size;
  // From format 2 on, every response to a product's file says its size.
  const bool sends_file = response.status == 200 || response.status == 206;
  if (line.format >= 2 && line.has_product && line.has_id && sends_file && !seen.size_seen) {
    return LineKind::kBad;
  }
  // Without its range, a 206 does not tell whether it sent the file's last byte.
  if (response.status == 206 && !seen.range) return LineKind::kBad;
  return LineKind::kRequest;
}

}  // namespace

LineKind ReadLogLine(simdjson::dom::parser& parser, std::string_view text, LogLine& line) {
  line.has_product = line.has_id = false;
  line.bytes = line.dropped = 0;
  line.format = 0;
  line.response = Response{};
  line.response.complete = true;  // the log says "complete":false only
  Seen seen;
  simdjson::dom::element document;
  simdjson::dom::object object;
  // The line is read where it lies: the padding after it is the reader's.
  if (!Got(parser.parse(text.data(), text.size(), false), document) ||
      !Got(document.get_object(), object)) {
    return LineKind::kBad;
  }
  // When a key occurs twice, the later value overwrites the earlier one.
  for (const simdjson::dom::key_value_pair field : object) {
    if (!ReadField(field.key, field.value, line, seen)) return LineKind::kBad;
  }
  return Judged(line, seen);
}

}  // namespace affiliate::report
