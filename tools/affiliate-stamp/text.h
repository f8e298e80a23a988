// How the tool writes bytes that may not be printable: quoted for people,
// JSON strings and hex for programs.
#ifndef TOOLS_AFFILIATE_STAMP_TEXT_H_
#define TOOLS_AFFILIATE_STAMP_TEXT_H_

#include <string>

namespace affiliate::stamp_tool {

// In double quotes, with quotes and backslashes escaped and every byte
// outside printable ASCII written as \xHH.
std::string Quoted(const std::string& bytes);

// JSON has no bytes: bytes of 0x80 and above become U+0080..U+00FF (and the
// hex form gives the exact bytes).
std::string JsonString(const std::string& bytes);

std::string Hex(const std::string& bytes);

}  // namespace affiliate::stamp_tool

#endif  // TOOLS_AFFILIATE_STAMP_TEXT_H_
