/*
 * Turns a raw request target into a route plus, for a download, its decoded product and ID.
 * ParseTarget first has the whole target checked, then drops scheme, host and query, and matches
 * what is left still encoded. Only the two download segments are decoded, after the split, so an
 * escaped slash cannot shift the boundaries.
 */
#include "serving/request_target.h"

#include "serving/field_text.h"

namespace affiliate::serve {

namespace {

// Gives 0 to 15, or -1 for a byte that is no hex digit; callers test the sign before using it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Letters, digits and the marks RFC 3986 lets stand for themselves in a
// path or a query: unreserved, sub-delims, ':', '@', '/' and '?'.
bool IsPathByte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kMarks = "-._~!$&'()*+,;=:@/?";
  return kMarks.find(c) != std::string_view::npos;
}

// Every byte allowed as it is, and every '%' followed by two hex digits.
bool IsEncodedText(std::string_view text, bool brackets) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // The length test comes first: "%4" has two bytes left and fails before text[i + 2] is read.
      if (text.size() - i < 3 || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
        return false;
      }
      i += 2;
    } else if (!IsPathByte(c) && !(brackets && (c == '[' || c == ']'))) {
      return false;
    }
  }
  return true;
}

// The authority of an absolute-form target ("http://host/path"), empty for
// the origin form.
std::string_view AuthorityOf(std::string_view target) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (EqualsIgnoringCase(target.substr(0, scheme.size()), scheme)) {
      return target.substr(0, target.find_first_of("/?", scheme.size()));
    }
  }
  return {};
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
    // "%2F" gives 2 * 16 + 15 = 47, a '/'. Output is not scanned again, so "%2541" becomes "%41".
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

bool IsWellFormedTarget(std::string_view target) {
  const std::string_view authority = AuthorityOf(target);
  const std::string_view path = target.substr(authority.size());
  if (authority.empty()) return !path.empty() && path.front() == '/' && IsEncodedText(path, false);
  // An IPv6 host is in brackets.
  const std::string_view host = authority.substr(authority.find("://") + 3);
  return IsEncodedText(host, true) && IsEncodedText(path, false);
}

Target ParseTarget(std::string_view target) {
  if (!IsWellFormedTarget(target)) return {Route::kMalformed, {}, {}};
  const std::string_view authority = AuthorityOf(target);
  std::string_view path = target.substr(authority.size());
  if (path.empty() || path.front() != '/') path = "/";
  path = path.substr(0, path.find('?'));
  if (path == "/healthz") return {Route::kHealth, {}, {}};
  if (path == "/metrics") return {Route::kMetrics, {}, {}};
  constexpr std::string_view kDownload = "/download/";
  if (path.substr(0, kDownload.size()) != kDownload) return {};
  path.remove_prefix(kDownload.size());
  const size_t slash = path.find('/');
  // Exactly one slash must follow the prefix: "/download/a" and "/download/a/b/c" are both
  // kNotFound, while "/download/a%2Fb/7" gives product "a/b" and ID "7". Either segment may be
  // empty.
  if (slash == std::string_view::npos) return {};
  const std::string_view id = path.substr(slash + 1);
  if (id.find('/') != std::string_view::npos) return {};
  std::optional<std::string> decoded_product = PercentDecode(path.substr(0, slash));
  std::optional<std::string> decoded_id = PercentDecode(id);
  if (!decoded_product || !decoded_id) return {Route::kMalformed, {}, {}};
  return {Route::kDownload, std::move(*decoded_product), std::move(*decoded_id)};
}

}  // namespace affiliate::serve
