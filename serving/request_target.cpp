#include "serving/request_target.h"

#include "serving/field_text.h"

namespace affiliate::serve {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of an absolute-form target ("http://host/path").
std::string_view PathOf(std::string_view target) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (EqualsIgnoringCase(target.substr(0, scheme.size()), scheme)) {
      const size_t slash = target.find('/', scheme.size());
      return slash == std::string_view::npos ? "/" : target.substr(slash);
    }
  }
  return target;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

Target ParseTarget(std::string_view target) {
  std::string_view path = PathOf(target);
  path = path.substr(0, path.find('?'));
  if (path == "/healthz") return {Route::kHealth, {}, {}};
  if (path == "/metrics") return {Route::kMetrics, {}, {}};
  constexpr std::string_view kDownload = "/download/";
  if (path.substr(0, kDownload.size()) != kDownload) return {};
  path.remove_prefix(kDownload.size());
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view id = path.substr(slash + 1);
  if (id.find('/') != std::string_view::npos) return {};
  std::optional<std::string> decoded_product = PercentDecode(path.substr(0, slash));
  std::optional<std::string> decoded_id = PercentDecode(id);
  if (!decoded_product || !decoded_id) return {Route::kMalformed, {}, {}};
  return {Route::kDownload, std::move(*decoded_product), std::move(*decoded_id)};
}

}  // namespace affiliate::serve
