// Conditional requests (RFC 9110, section 13) against one representation:
// its strong entity tag and its modification time.
#ifndef SERVING_PRECONDITIONS_H_
#define SERVING_PRECONDITIONS_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace affiliate::serve {

struct Validators {
  std::string_view etag;  // quoted, as sent in ETag
  int64_t last_modified = 0;
  int64_t now = 0;  // the response's Date
};

// The values of the conditional fields a GET or HEAD carries.
struct Conditions {
  std::optional<std::string_view> if_match;
  std::optional<std::string_view> if_none_match;
  std::optional<std::string_view> if_modified_since;
  std::optional<std::string_view> if_unmodified_since;
  std::optional<std::string_view> if_range;
};

enum class Precondition {
  kProceed,
  kNotModified,         // 304
  kPreconditionFailed,  // 412
};

// The fields in the RFC's order of precedence (section 13.2.2).
Precondition EvaluatePreconditions(const Conditions& conditions, const Validators& validators);

// Whether a Range may be served: there is no If-Range, or its entity tag
// matches strongly, or its date is exactly Last-Modified and that is a
// strong validator (a second or more before the response's Date).
bool RangeAllowed(const Conditions& conditions, const Validators& validators);

// Whether the field value (an entity tag list or "*") names `etag`;
// `weak` chooses the comparison.
bool EtagListMatches(std::string_view list, std::string_view etag, bool weak);

}  // namespace affiliate::serve

#endif  // SERVING_PRECONDITIONS_H_
