#include "tools/affiliate-serve/config.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>

#include "affiliate/stamping/id_rules.h"
#include "serving/field_text.h"
#include "tools/affiliate-serve/listen_address.h"

namespace affiliate::serve {

namespace {

// Digits only; more than twelve are out of every range anyway.
std::optional<uint64_t> WholeNumber(std::string_view text) {
  // Twelve digits make at most 999999999999, so the sum below cannot overflow. Leading zeros count
  // towards the twelve; a sign or a unit, as in "-1" or "10s", is refused.
  if (text.empty() || text.size() > 12) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// With directory "/etc/serve", "ids.txt" becomes "/etc/serve/ids.txt", while "/srv/ids.txt" stays
// as it is. The parts are only joined: a ".." is not worked out.
std::string Resolved(const std::string& directory, std::string_view path) {
  if (path.empty() || path.front() == '/' || directory.empty()) return std::string(path);
  return directory + "/" + std::string(path);
}

// One "key = value" line of the top level, applied to `config`.
bool SetGlobal(std::string_view key, std::string_view value, const std::string& directory,
               Config* config, std::string* error) {
  if (key == "listen") {
    config->listen = std::string(value);
    return true;
  }
  if (key == "cache_control") {
    config->cache_control = std::string(value);
    return true;
  }
  if (key == "issued_ids") {
    config->issued_ids = Resolved(directory, value);
    return true;
  }
  const std::optional<uint64_t> number = WholeNumber(value);
  const struct {
    std::string_view key;
    size_t* count;
    std::chrono::seconds* seconds;
  } numbers[] = {
      {"threads", nullptr, nullptr},
      {"max_header_bytes", &config->limits.max_header_bytes, nullptr},
      {"max_connections", &config->limits.max_connections, nullptr},
      {"max_connections_per_client", &config->limits.max_connections_per_client, nullptr},
      {"header_timeout", nullptr, &config->limits.header_timeout},
      {"idle_timeout", nullptr, &config->limits.idle_timeout},
      {"send_timeout", nullptr, &config->limits.send_timeout},
      {"shutdown_grace", nullptr, &config->limits.shutdown_grace},
  };
  for (const auto& entry : numbers) {
    if (entry.key != key) continue;
    if (!number || (entry.count != nullptr && *number == 0) ||
        (key == "threads" && *number > 1024) ||
        (key == "max_header_bytes" && (*number < 256 || *number > (uint64_t{1} << 20)))) {
      *error =
          std::string(key) + " takes a whole number in range, not \"" + std::string(value) + "\"";
      return false;
    }
    if (key == "threads") config->threads = static_cast<unsigned>(*number);
    if (entry.count != nullptr) *entry.count = static_cast<size_t>(*number);
    if (entry.seconds != nullptr) *entry.seconds = std::chrono::seconds(*number);
    return true;
  }
  *error = "unknown setting \"" + std::string(key) + "\"";
  return false;
}

bool SetProduct(std::string_view key, std::string_view value, const std::string& directory,
                ProductConfig* product, std::string* error) {
  if (key == "path") {
    product->path = Resolved(directory, value);
  } else if (key == "file_name") {
    product->file_name = std::string(value);
  } else {
    *error = "unknown product setting \"" + std::string(key) + "\"";
    return false;
  }
  return true;
}

// "[product NAME]": the product's name, or nothing.
std::optional<std::string> SectionName(std::string_view line) {
  // The length is tested first: for a lone "[" the size - 2 below would wrap around. The opening
  // bracket is the caller's to check.
  if (line.size() < 2 || line.back() != ']') return std::nullopt;
  line = TrimWhitespace(line.substr(1, line.size() - 2));
  constexpr std::string_view kProduct = "product";
  if (line.substr(0, kProduct.size()) != kProduct) return std::nullopt;
  const std::string_view name = TrimWhitespace(line.substr(kProduct.size()));
  // Equal sizes mean that no blank was trimmed after the word "product". "[product setup]" leaves
  // " setup", six bytes trimmed to five, and passes; "[products]" leaves "s" both times and
  // "[product]" leaves nothing, so both are refused.
  if (name.size() == line.size() - kProduct.size()) return std::nullopt;
  return std::string(name);
}

// The first line of `text`, without its line end (LF or CR LF), taken off it.
std::string_view TakeLine(std::string_view* text) {
  const size_t newline = text->find('\n');
  // Without a newline the count is npos, which takes all the rest. The text is then emptied, which
  // ends the callers' loops.
  std::string_view line = text->substr(0, newline);
  *text = newline == std::string_view::npos ? std::string_view() : text->substr(newline + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

bool IsValidProductName(std::string_view name) {
  // Refusing a leading '.' also rules out "." and "..".
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

bool IsValidFileName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, a byte above 0x7F is negative and would fail the comparison with 0x20;
    // the cast lets UTF-8 names through.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte != 0x7F && c != '"' && c != '\\' && c != '/';
  });
}

// A path that ends in '/' gives an empty name, which ValidateConfig refuses unless the product
// sets a file_name.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ParseConfig(std::string_view text, const std::string& directory, Config* config,
                 std::string* error) {
  ProductConfig* product = nullptr;
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    std::string_view line = TakeLine(&text);
    line = TrimWhitespace(line);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line.front() == '[') {
      const std::optional<std::string> name = SectionName(line);
      if (!name) {
        *error = where + "expected [product NAME]";
        return false;
      }
      config->products.push_back({*name, {}, {}});
      product = &config->products.back();
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      *error = where + "expected key = value";
      return false;
    }
    const std::string_view key = TrimWhitespace(line.substr(0, equals));
    const std::string_view value = TrimWhitespace(line.substr(equals + 1));
    std::string problem;
    const bool ok = product != nullptr ? SetProduct(key, value, directory, product, &problem)
                                       : SetGlobal(key, value, directory, config, &problem);
    if (!ok) {
      *error = where + problem;
      return false;
    }
  }
  return true;
}

bool ValidateConfig(const Config& config, std::string* error) {
  if (config.products.empty()) {
    *error = "no product to serve (--product NAME=PATH, or a [product NAME] section)";
    return false;
  }
  std::set<std::string> names;
  for (const ProductConfig& product : config.products) {
    if (!IsValidProductName(product.name)) {
      *error = "product name \"" + product.name +
               "\" is not letters, digits, '.', '_' and '-' (not starting with '.')";
      return false;
    }
    if (!names.insert(product.name).second) {
      *error = "product \"" + product.name + "\" is named twice";
      return false;
    }
    if (product.path.empty()) {
      *error = "product \"" + product.name + "\" has no path";
      return false;
    }
    const std::string file_name =
        product.file_name.empty() ? BaseName(product.path) : product.file_name;
    if (!IsValidFileName(file_name)) {
      *error = "product \"" + product.name + "\": file name \"" + file_name +
               "\" holds a quote, a backslash, a slash or a control character";
      return false;
    }
  }
  ListenAddress address;
  if (!ParseListenAddress(config.listen, &address)) {
    *error = "listen address \"" + config.listen + "\" is not HOST:PORT";
    return false;
  }
  if (config.cache_control.find_first_of("\r\n") != std::string::npos) {
    *error = "cache_control holds a line break";
    return false;
  }
  return true;
}

bool ParseIssuedIds(std::string_view text, std::vector<std::string>* ids, std::string* error) {
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    std::string_view line = TakeLine(&text);
    if (line.empty()) continue;
    const stamping::Status valid = stamping::CheckId(line);
    if (!valid.ok()) {
      *error = "line " + std::to_string(number) + ": " + valid.message();
      return false;
    }
    ids->emplace_back(line);
  }
  return true;
}

}  // namespace affiliate::serve
