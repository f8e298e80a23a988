// How the programs write bytes that may not be printable: quoted for people,
// JSON strings and hex for programs.
#ifndef TOOLS_COMMON_TEXT_H_
#define TOOLS_COMMON_TEXT_H_

#include <string>
#include <string_view>

namespace affiliate::tools {

// In double quotes, with quotes and backslashes escaped and every byte
// outside printable ASCII written as \xHH.
std::string Quoted(std::string_view bytes);

// The same for JSON, which has no bytes: such bytes become \u0000..\u00FF,
// so that an ID (bytes, not text) comes out one character a byte.
std::string JsonString(std::string_view bytes);
// JsonString(bytes) added to the end of `text`.
void AppendJsonString(std::string& text, std::string_view bytes);

std::string Hex(std::string_view bytes);
// The bytes that `hex` (pairs of hex digits, either case) writes, into
// `bytes`; false for anything else.
bool FromHex(std::string_view hex, std::string& bytes);

}  // namespace affiliate::tools

#endif  // TOOLS_COMMON_TEXT_H_
