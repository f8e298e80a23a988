#include "tools/affiliate-serve/command_line.h"

#include <algorithm>

#include "tools/affiliate-serve/catalog/catalog.h"

namespace affiliate::serve {

namespace {

// Anchors the file's relative paths: "/etc/serve.conf" gives "/etc", "serve.conf" gives "." and
// "/serve.conf" gives "/".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& arguments, Options* options, std::string* error) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    const bool takes_value = word == "--config" || word == "--listen" || word == "--product";
    // Checked before any branch below steps to the next word, so arguments[++i] stays in range.
    // The value is taken whatever it looks like: "--config --check" names a file "--check".
    if (takes_value && i + 1 == arguments.size()) {
      *error = word + " needs a value";
      return false;
    }
    if (word == "--config") {
      options->config_file = arguments[++i];
    } else if (word == "--listen") {
      options->listen = arguments[++i];
    } else if (word == "--product") {
      const std::string& value = arguments[++i];
      // The first '=' splits, so a path may hold more of them: "setup=/srv/a=b.exe" is product
      // "setup" at "/srv/a=b.exe".
      const size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
        *error = "--product takes NAME=PATH, not \"" + value + "\"";
        return false;
      }
      options->products.push_back({value.substr(0, equals), value.substr(equals + 1), {}});
    } else if (word == "--check") {
      options->check = true;
    } else if (word == "--help" || word == "-h") {
      options->help = true;
    } else if (word == "--version") {
      options->version = true;
    } else {
      *error = "unknown argument \"" + word + "\"";
      return false;
    }
  }
  return true;
}

bool BuildConfig(const Options& options, Config* config, std::string* error) {
  *config = Config{};
  if (!options.config_file.empty()) {
    std::string text;
    std::string problem;
    if (!ReadTextFile(options.config_file, &text, error)) return false;
    if (!ParseConfig(text, DirectoryOf(options.config_file), config, &problem)) {
      *error = options.config_file + ": " + problem;
      return false;
    }
  }
  if (options.listen) config->listen = *options.listen;
  for (const ProductConfig& product : options.products) {
    // Replaces a product of the same name whole, so a file_name from the configuration file is
    // dropped and the path's last part serves instead. Of two --product words with one name, the
    // later wins.
    const auto same = std::find_if(
        config->products.begin(), config->products.end(),
        [&](const ProductConfig& configured) { return configured.name == product.name; });
    if (same != config->products.end()) {
      *same = product;
    } else {
      config->products.push_back(product);
    }
  }
  return true;
}

}  // namespace affiliate::serve
