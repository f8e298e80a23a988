/*
 * Writes the line's bytes unconverted to stderr and adds the newline that ends it.
 */
#include <cstdio>

#include "tools/affiliate-stamp/console.h"

namespace affiliate::stamp_tool {

void PrintError(const std::string& utf8_line) {
  std::fputs(utf8_line.c_str(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace affiliate::stamp_tool
