#include "tools/affiliate-stamp/id_argument.h"

#include <algorithm>

#include "tools/common/text.h"

namespace affiliate::stamp_tool {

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
  std::string bytes;
  if (!tools::FromHex(argument, bytes)) {
    *error = "--id-hex takes pairs of hex digits, not " + tools::Quoted(argument);
    return false;
  }
  *id = bytes;
  return true;
}

}  // namespace affiliate::stamp_tool
