// affiliate-report's arguments.
#ifndef TOOLS_AFFILIATE_REPORT_COMMAND_LINE_H_
#define TOOLS_AFFILIATE_REPORT_COMMAND_LINE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "tools/affiliate-report/reading.h"

namespace affiliate::report {

enum class Format { kText, kCsv, kJson, kHtml };

struct Options {
  Format format = Format::kText;
  std::string output;  // empty: standard output
  Filter filter;
  bool by_day = false;
  size_t top = 0;  // 0: all
  std::vector<std::string> edge_files;
  std::vector<std::string> logs;  // "-" is standard input; none: standard input
  bool help = false;
  bool version = false;
};

bool ParseOptions(const std::vector<std::string>& arguments, Options& options, std::string& error);

}  // namespace affiliate::report

#endif  // TOOLS_AFFILIATE_REPORT_COMMAND_LINE_H_
