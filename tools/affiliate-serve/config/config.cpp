#include "tools/affiliate-serve/config/config.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "affiliate/stamping/id_rules.h"
#include "serving/field_text.h"
#include "tools/affiliate-serve/config/listen_address.h"
#include "tools/affiliate-serve/config/thread_count.h"

namespace affiliate::serve {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A setting that takes a whole number, and the numbers it takes.
struct NumberSetting {
  std::string_view key;
  uint64_t min;
  uint64_t max;
  std::string_view unit;  // "seconds", "bytes", or empty
};

constexpr NumberSetting kNumberSettings[] = {
    {"threads", 0, kMostThreads, ""},  // 0: DefaultThreadCount
    {"max_header_bytes", 256, uint64_t{1} << 20, "bytes"},
    {"max_connections", 1, 1000000, ""},
    {"max_connections_per_client", 1, 1000000, ""},
    {"header_timeout", 1, 3600, "seconds"},
    {"idle_timeout", 1, 3600, "seconds"},
    {"send_timeout", 1, 3600, "seconds"},
    {"shutdown_grace", 0, 3600, "seconds"},
};

constexpr std::string_view kTextSettings[] = {"listen",     "metrics_listen",  "cache_control",
                                              "issued_ids", "trusted_proxies", "forwarded_field"};

bool IsGlobalSetting(std::string_view key) {
  return std::any_of(std::begin(kTextSettings), std::end(kTextSettings),
                     [&](std::string_view known) { return known == key; }) ||
         std::any_of(std::begin(kNumberSettings), std::end(kNumberSettings),
                     [&](const NumberSetting& known) { return known.key == key; });
}

// Digits only; more than twelve are out of every range anyway.
std::optional<uint64_t> WholeNumber(std::string_view text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::string Resolved(const std::string& directory, std::string_view path) {
  if (path.empty() || path.front() == '/' || directory.empty()) return std::string(path);
  return directory + "/" + std::string(path);
}

void StoreNumber(std::string_view key, uint64_t number, Config* config) {
  Limits& limits = config->limits;
  const std::chrono::seconds seconds(static_cast<std::chrono::seconds::rep>(number));
  if (key == "threads") config->threads = static_cast<unsigned>(number);
  if (key == "max_header_bytes") limits.max_header_bytes = static_cast<size_t>(number);
  if (key == "max_connections") limits.max_connections = static_cast<size_t>(number);
  if (key == "max_connections_per_client") {
    limits.max_connections_per_client = static_cast<size_t>(number);
  }
  if (key == "header_timeout") limits.header_timeout = seconds;
  if (key == "idle_timeout") limits.idle_timeout = seconds;
  if (key == "send_timeout") limits.send_timeout = seconds;
  if (key == "shutdown_grace") limits.shutdown_grace = seconds;
}

// One "key = value" line of the top level, applied to `config`.
bool SetGlobal(std::string_view key, std::string_view value, const std::string& directory,
               Config* config, std::string* error) {
  if (key == "listen") {
    config->listen = std::string(value);
    return true;
  }
  if (key == "metrics_listen") {
    config->metrics_listen = std::string(value);
    return true;
  }
  if (key == "cache_control") {
    config->cache_control = std::string(value);
    return true;
  }
  if (key == "trusted_proxies") {
    std::string problem;
    if (!ParseAddressRanges(value, &config->trusted_proxies, &problem)) {
      *error = "trusted_proxies: " + problem;
      return false;
    }
    return true;
  }
  if (key == "forwarded_field") {
    if (EqualsIgnoringCase(value, "X-Forwarded-For")) {
      config->forwarded_field = ForwardedField::kXForwardedFor;
    } else if (EqualsIgnoringCase(value, "Forwarded")) {
      config->forwarded_field = ForwardedField::kForwarded;
    } else {
      *error =
          "forwarded_field takes X-Forwarded-For or Forwarded, not \"" + std::string(value) + "\"";
      return false;
    }
    return true;
  }
  if (key == "issued_ids") {
    config->issued_ids = Resolved(directory, value);
    return true;
  }
  for (const NumberSetting& setting : kNumberSettings) {
    if (setting.key != key) continue;
    const std::optional<uint64_t> number = WholeNumber(value);
    if (!number || *number < setting.min || *number > setting.max) {
      *error = std::string(key) + " takes a whole number" +
               (setting.unit.empty() ? "" : " of " + std::string(setting.unit)) + " from " +
               std::to_string(setting.min) + " to " + std::to_string(setting.max) + ", not \"" +
               std::string(value) + "\"";
      return false;
    }
    StoreNumber(key, *number, config);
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
  } else if (IsGlobalSetting(key)) {
    *error = "\"" + std::string(key) +
             "\" is a global setting: global settings come before the first [product NAME]";
    return false;
  } else {
    *error = "unknown product setting \"" + std::string(key) + "\"";
    return false;
  }
  return true;
}

// "[product NAME]": the product's name, or nothing.
std::optional<std::string> SectionName(std::string_view line) {
  if (line.size() < 2 || line.back() != ']') return std::nullopt;
  line = TrimWhitespace(line.substr(1, line.size() - 2));
  constexpr std::string_view kProduct = "product";
  if (line.substr(0, kProduct.size()) != kProduct) return std::nullopt;
  const std::string_view name = TrimWhitespace(line.substr(kProduct.size()));
  if (name.size() == line.size() - kProduct.size()) return std::nullopt;
  return std::string(name);
}

// The first line of `text`, without its line end (LF or CR LF), taken off it.
std::string_view TakeLine(std::string_view* text) {
  const size_t newline = text->find('\n');
  std::string_view line = text->substr(0, newline);
  *text = newline == std::string_view::npos ? std::string_view() : text->substr(newline + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  return text;
}

// The line up to a '#' that starts it or follows a blank, trimmed: a '#'
// inside a word (a path, a header value) stays.
std::string_view WithoutComment(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
      return TrimWhitespace(line.substr(0, i));
    }
  }
  return TrimWhitespace(line);
}

}  // namespace

bool IsValidProductName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

bool IsValidFileName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte != 0x7F && c != '"' && c != '\\' && c != '/';
  });
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ParseConfig(std::string_view text, const std::string& directory, Config* config,
                 std::string* error) {
  text = WithoutByteOrderMark(text);
  ProductConfig* product = nullptr;
  // The line each key of the current section (or of the top) was set on.
  std::map<std::string, size_t, std::less<>> set_on;
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::string_view line = WithoutComment(TakeLine(&text));
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line.front() == '[') {
      const std::optional<std::string> name = SectionName(line);
      if (!name) {
        *error = where + "expected [product NAME]";
        return false;
      }
      config->products.push_back({*name, {}, {}});
      product = &config->products.back();
      set_on.clear();
      continue;
    }
    const size_t equals = line.find('=');
    const std::string_view key = TrimWhitespace(line.substr(0, equals));
    if (equals == std::string_view::npos || key.empty()) {
      *error = where + "expected key = value";
      return false;
    }
    const std::string_view value = TrimWhitespace(line.substr(equals + 1));
    if (value.empty()) {
      *error = where + std::string(key) + " has no value";
      return false;
    }
    const auto earlier = set_on.find(key);
    if (earlier != set_on.end()) {
      *error = where + std::string(key) + " is set twice (first on line " +
               std::to_string(earlier->second) + ")";
      return false;
    }
    std::string problem;
    const bool ok = product != nullptr ? SetProduct(key, value, directory, product, &problem)
                                       : SetGlobal(key, value, directory, config, &problem);
    if (!ok) {
      *error = where + problem;
      return false;
    }
    set_on.emplace(std::string(key), number);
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
  if (!config.metrics_listen.empty() && !ParseListenAddress(config.metrics_listen, &address)) {
    *error = "metrics_listen address \"" + config.metrics_listen + "\" is not HOST:PORT";
    return false;
  }
  // Port 0 is any free one, each time another.
  if (config.metrics_listen == config.listen && address.port != 0) {
    *error = "metrics_listen is the listen address: give /metrics an address of its own";
    return false;
  }
  if (config.cache_control.empty()) {
    *error = "cache_control is empty";
    return false;
  }
  const bool control =
      std::any_of(config.cache_control.begin(), config.cache_control.end(),
                  [](char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7F; });
  if (control) {
    *error = "cache_control holds a control character";
    return false;
  }
  return true;
}

bool ParseIssuedIds(std::string_view text, std::vector<std::string>* ids, std::string* error) {
  text = WithoutByteOrderMark(text);
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::string_view line = TrimWhitespace(TakeLine(&text));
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
