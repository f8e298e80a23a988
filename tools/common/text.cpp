/*
 * Turns bytes into printable ASCII one at a time, with no UTF-8 decoding. Both quoted forms end in
 * AppendQuotedWith, which adds to a string the caller owns, so longer output can be built up in
 * place.
 */
#include "tools/common/text.h"

#include <cstdio>

namespace affiliate::tools {

namespace {

// `bytes` must not view `text` itself, since appending can reallocate the string and leave the
// view dangling.
void AppendQuotedWith(std::string& text, std::string_view bytes, bool json) {
  text += '"';
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      char escape[8];
      if (json) {
        std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      } else {
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      }
      text += escape;
    }
  }
  text += '"';
}

}  // namespace

std::string Quoted(std::string_view bytes) {
  std::string text;
  AppendQuotedWith(text, bytes, false);
  return text;
}

std::string JsonString(std::string_view bytes) {
  std::string text;
  AppendJsonString(text, bytes);
  return text;
}

void AppendJsonString(std::string& text, std::string_view bytes) {
  AppendQuotedWith(text, bytes, true);
}

std::string Hex(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    char digits[3];
    // Where char is signed, byte 0xE9 would widen to ffffffe9 without the cast and be cut to ff.
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    text += digits;
  }
  return text;
}

}  // namespace affiliate::tools
