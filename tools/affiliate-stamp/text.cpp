/*
 * Renders each byte on its own, without decoding UTF-8, so the output is printable ASCII whatever
 * the input. Quoted and JsonString share one loop and differ only in how they escape unprintable
 * bytes.
 */
#include "tools/affiliate-stamp/text.h"

#include <cstdio>

namespace affiliate::stamp_tool {

namespace {

std::string QuotedWith(const std::string& bytes, bool json) {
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
      std::snprintf(escape, sizeof escape, json ? "\\u%04X" : "\\x%02X", byte);
      text += escape;
    }
  }
  return text + "\"";
}

}  // namespace

std::string Quoted(const std::string& bytes) { return QuotedWith(bytes, false); }

std::string JsonString(const std::string& bytes) { return QuotedWith(bytes, true); }

std::string Hex(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    text += digits;
  }
  return text;
}

}  // namespace affiliate::stamp_tool
