// What a request's target names: a product's download for an ID, the
// health check, the metrics, or nothing we serve.
#ifndef SERVING_REQUEST_TARGET_H_
#define SERVING_REQUEST_TARGET_H_

#include <optional>
#include <string>
#include <string_view>

namespace affiliate::serve {

enum class Route {
  kDownload,   // /download/PRODUCT/ID
  kHealth,     // /healthz
  kMetrics,    // /metrics
  kNotFound,   // anything else
  kMalformed,  // a bad percent escape, or a byte that must be escaped
};

struct Target {
  Route route = Route::kNotFound;
  std::string product;  // decoded once; only ever looked up by name
  std::string id;       // decoded once, still to be held to the ID rules
};

// Each %XX becomes its byte, once; nothing for a malformed escape.
std::optional<std::string> PercentDecode(std::string_view text);

// In origin form ("/path?query") or absolute form ("http://host/path"),
// holding only the bytes RFC 3986 allows unescaped ('#', '"', '<', a space,
// a control or a byte above 0x7F must come as %XX) and whole escapes.
bool IsWellFormedTarget(std::string_view target);

// `target` in origin form (or absolute form, whose authority is ignored);
// the query is ignored. A target that is not well formed is kMalformed.
Target ParseTarget(std::string_view target);

}  // namespace affiliate::serve

#endif  // SERVING_REQUEST_TARGET_H_
