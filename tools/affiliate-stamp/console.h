// The tool's side of the system it runs on: messages to the user, in
// UTF-8 like the file names they carry.
#ifndef TOOLS_AFFILIATE_STAMP_CONSOLE_H_
#define TOOLS_AFFILIATE_STAMP_CONSOLE_H_

#include <string>

namespace affiliate::stamp_tool {

// One line on stderr, readable on a Windows console too.
void PrintError(const std::string& utf8_line);

}  // namespace affiliate::stamp_tool

#endif  // TOOLS_AFFILIATE_STAMP_CONSOLE_H_
