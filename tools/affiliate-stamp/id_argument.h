// The ID a command line asks for, the same bytes on every system: an ID
// given as text must be printable ASCII, whose bytes no code page changes;
// any other bytes are given in hex.
#ifndef TOOLS_AFFILIATE_STAMP_ID_ARGUMENT_H_
#define TOOLS_AFFILIATE_STAMP_ID_ARGUMENT_H_

#include <string>
#include <string_view>

namespace affiliate::stamp_tool {

// Printable ASCII (0x20 to 0x7E) only: bytes that read the same on every
// system and in every code page. The empty ID is text.
bool IsTextId(std::string_view bytes);

// The ID an argument given as text stands for; false, with a message that
// says how to give such bytes, when it holds anything but printable ASCII.
bool IdFromText(const std::string& argument, std::string* id, std::string* error);

// The ID of an --id-hex argument: pairs of hex digits, in either case.
bool IdFromHex(const std::string& argument, std::string* id, std::string* error);

}  // namespace affiliate::stamp_tool

#endif  // TOOLS_AFFILIATE_STAMP_ID_ARGUMENT_H_
