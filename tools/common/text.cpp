#include "tools/common/text.h"

#include <cstdio>

namespace affiliate::tools {

namespace {

std::string QuotedWith(std::string_view bytes, bool json) {
  std::string text = "\"";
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
  return text + "\"";
}

}  // namespace

std::string Quoted(std::string_view bytes) { return QuotedWith(bytes, false); }

std::string JsonString(std::string_view bytes) { return QuotedWith(bytes, true); }

std::string Hex(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    text += digits;
  }
  return text;
}

}  // namespace affiliate::tools
