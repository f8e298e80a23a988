/*
 * Evaluates conditional request fields against one entity tag and modification time.
 * If-Unmodified-Since and If-Modified-Since count only where the matching tag field is absent, and
 * are ignored if their date can't be parsed. EtagListMatches walks a list through NextTag, while
 * RangeAllowed compares directly, since If-Range carries a single value.
 */
#include "serving/preconditions.h"

#include "serving/field_text.h"
#include "serving/http_date.h"

namespace affiliate::serve {

namespace {

struct EntityTag {
  bool weak = false;
  std::string_view opaque;  // with its quotes
};

// Takes the next entity tag off `list`; false when the list is malformed.
bool NextTag(std::string_view* list, EntityTag* tag) {
  std::string_view rest = *list;
  tag->weak = rest.substr(0, 2) == "W/";
  if (tag->weak) rest.remove_prefix(2);
  if (rest.empty() || rest.front() != '"') return false;
  const size_t close = rest.find('"', 1);
  if (close == std::string_view::npos) return false;
  tag->opaque = rest.substr(0, close + 1);
  *list = rest.substr(close + 1);
  return true;
}

// True when `than` is no later than the date in the text; equal counts. An unreadable date also
// gives false, so callers must check `valid` before using the result.
bool DateBefore(std::string_view text, int64_t than, int64_t now, bool* valid) {
  const std::optional<int64_t> date = ParseHttpDate(TrimWhitespace(text), now);
  *valid = date.has_value();
  return date && than <= *date;
}

}  // namespace

bool EtagListMatches(std::string_view list, std::string_view etag, bool weak) {
  list = TrimWhitespace(list);
  if (list == "*") return true;
  while (!list.empty()) {
    EntityTag tag;
    // A malformed list matches nothing from here on: If-Match then fails with 412, while
    // If-None-Match lets the request proceed.
    if (!NextTag(&list, &tag)) return false;
    // Our tags are strong: a weak one matches only in the weak comparison.
    if (tag.opaque == etag && (weak || !tag.weak)) return true;
    list = TrimWhitespace(list);
    if (list.empty()) break;
    if (list.front() != ',') return false;
    list = TrimWhitespace(list.substr(1));
  }
  return false;
}

// Passing If-Match doesn't end the evaluation: If-None-Match or If-Modified-Since can still give
// 304.
Precondition EvaluatePreconditions(const Conditions& conditions, const Validators& validators) {
  if (conditions.if_match) {
    if (!EtagListMatches(*conditions.if_match, validators.etag, false)) {
      return Precondition::kPreconditionFailed;
    }
  } else if (conditions.if_unmodified_since) {
    bool valid = false;
    const bool unmodified = DateBefore(*conditions.if_unmodified_since, validators.last_modified,
                                       validators.now, &valid);
    if (valid && !unmodified) return Precondition::kPreconditionFailed;
  }
  if (conditions.if_none_match) {
    if (EtagListMatches(*conditions.if_none_match, validators.etag, true)) {
      return Precondition::kNotModified;
    }
  } else if (conditions.if_modified_since) {
    bool valid = false;
    const bool not_modified =
        DateBefore(*conditions.if_modified_since, validators.last_modified, validators.now, &valid);
    if (valid && not_modified) return Precondition::kNotModified;
  }
  return Precondition::kProceed;
}

bool RangeAllowed(const Conditions& conditions, const Validators& validators) {
  if (!conditions.if_range) return true;
  const std::string_view value = TrimWhitespace(*conditions.if_range);
  if (!value.empty() && (value.front() == '"' || value.substr(0, 2) == "W/")) {
    // The W/ prefix is part of the compared text, so a weak tag can't equal a strong one.
    return value == validators.etag;
  }
  const std::optional<int64_t> date = ParseHttpDate(value, validators.now);
  // A file modified within the current second could change again under the same date, so such a
  // date can't vouch for a partial copy.
  return date && *date == validators.last_modified && validators.last_modified < validators.now;
}

}  // namespace affiliate::serve
