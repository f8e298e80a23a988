/*
 * Turns the ID argument of a command line into bytes by one of two routes: text is taken as it is
 * once its bytes prove to be printable ASCII, hex is decoded pair by pair. Both set *id only on
 * success and otherwise leave a message in *error.
 */
#include "tools/affiliate-stamp/id_argument.h"

#include <algorithm>

#include "tools/common/text.h"

namespace affiliate::stamp_tool {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool IsTextId(std::string_view bytes) {
  // Works whether char is signed or not: bytes from 0x80 up are either negative or above 0x7E.
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool IdFromText(const std::string& argument, std::string* id, std::string* error) {
  if (!IsTextId(argument)) {
    // Such characters become other bytes on another system (UTF-8 here,
    // the ANSI code page there), so they are refused everywhere alike.
    *error = "the ID " + tools::Quoted(argument) +
             " holds characters outside printable ASCII, whose bytes differ from system to "
             "system; give the bytes themselves with --id-hex (these are --id-hex " +
             tools::Hex(argument) + ")";
    return false;
  }
  *id = argument;
  return true;
}

bool IdFromHex(const std::string& argument, std::string* id, std::string* error) {
  // An even length also keeps argument[i + 1] in range below. An empty argument passes and gives
  // the empty ID.
  if (argument.size() % 2 != 0) {
    *error = "--id-hex takes pairs of hex digits, not " + tools::Quoted(argument);
    return false;
  }
  std::string bytes;
  for (size_t i = 0; i < argument.size(); i += 2) {
    const int high = HexDigitValue(argument[i]);
    const int low = HexDigitValue(argument[i + 1]);
    if (high < 0 || low < 0) {
      *error = "--id-hex takes pairs of hex digits, not " + tools::Quoted(argument);
      return false;
    }
    // "4a" gives 4 * 16 + 10 = 74, the byte 0x4A.
    bytes += static_cast<char>(high * 16 + low);
  }
  *id = bytes;
  return true;
}

}  // namespace affiliate::stamp_tool
