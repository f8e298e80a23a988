#include <cstdio>

#include "tools/affiliate-stamp/console.h"

namespace affiliate::stamp_tool {

bool IdBytes(const std::string& argument, std::string* id) {
  *id = argument;
  return true;
}

void PrintError(const std::string& utf8_line) {
  std::fputs(utf8_line.c_str(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace affiliate::stamp_tool
