// The tool's side of the system it runs on: its arguments as UTF-8 (file
// names the ANSI code page cannot hold included), IDs as the bytes the
// library will read, and messages to the user.
#ifndef TOOLS_AFFILIATE_STAMP_CONSOLE_H_
#define TOOLS_AFFILIATE_STAMP_CONSOLE_H_

#include <string>

namespace affiliate::stamp_tool {

// The bytes an ID argument stands for: on Windows, its characters in the
// ANSI code page, as setup programs there have always passed them; false
// when a character has no place in that code page.
bool IdBytes(const std::string& argument, std::string* id);

// One line on stderr, readable on a Windows console too.
void PrintError(const std::string& utf8_line);

}  // namespace affiliate::stamp_tool

#endif  // TOOLS_AFFILIATE_STAMP_CONSOLE_H_
