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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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

bool FromHex(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

}  // namespace affiliate::tools
