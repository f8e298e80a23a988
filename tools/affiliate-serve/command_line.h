// affiliate-serve's arguments, and the configuration they make together
// with the configuration file they may name.
#ifndef TOOLS_AFFILIATE_SERVE_COMMAND_LINE_H_
#define TOOLS_AFFILIATE_SERVE_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <vector>

#include "tools/affiliate-serve/config/config.h"

namespace affiliate::serve {

struct Options {
  std::string config_file;
  std::optional<std::string> listen;
  std::vector<ProductConfig> products;  // from --product NAME=PATH
  bool check = false;
  bool help = false;
  bool version = false;
};

bool ParseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error);

// The configuration file's settings (when there is one), with the command
// line's listen address and products over them. Read again on each reload.
bool BuildConfig(const Options& options, Config* config, std::string* error);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_COMMAND_LINE_H_
