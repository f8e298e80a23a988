/*
 * Turns a Range value into a half-open interval of a file, in two steps for each list item:
 * ParseSpec checks the syntax, then Resolve fits the positions to the size. ParseRange keeps the
 * two outcomes apart, because a syntax error voids the whole header while an unsatisfiable item
 * matters only if no other can be met.
 */
#include "serving/byte_range.h"

#include <limits>
#include <optional>

#include "serving/field_text.h"

namespace affiliate::serve {

namespace {

// ParseSpec sets at least one of the two, and Resolve relies on that when it reads last without a
// check.
struct Spec {
  std::optional<uint64_t> first;  // none: a suffix range, the last `last` bytes
  std::optional<uint64_t> last;   // none: to the end
};

std::optional<uint64_t> Digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Positions past any file's size are as good as the largest one.
    value = value > (std::numeric_limits<uint64_t>::max() - digit) / 10
                ? std::numeric_limits<uint64_t>::max()
                : value * 10 + digit;
  }
  return value;
}

std::optional<Spec> ParseSpec(std::string_view text) {
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first_text = text.substr(0, dash);
  const std::string_view last_text = text.substr(dash + 1);
  Spec spec;
  if (first_text.empty()) {
    spec.last = Digits(last_text);
    if (!spec.last) return std::nullopt;
    return spec;
  }
  spec.first = Digits(first_text);
  if (!spec.first) return std::nullopt;
  if (!last_text.empty()) {
    spec.last = Digits(last_text);
    // A reversed range such as 9-5 is a syntax error, not an unsatisfiable range.
    if (!spec.last || *spec.last < *spec.first) return std::nullopt;
  }
  return spec;
}

// The part of the file the spec names, if it names any.
std::optional<RangeRequest> Resolve(const Spec& spec, uint64_t size) {
  RangeRequest range{RangeKind::kSingle, 0, 0};
  if (!spec.first) {
    if (*spec.last == 0 || size == 0) return std::nullopt;
    // A suffix longer than the file means all of it: for size 100, -30 gives [70, 100) and -500
    // gives [0, 100).
    range.begin = *spec.last >= size ? 0 : size - *spec.last;
    range.end = size;
    return range;
  }
  if (*spec.first >= size) return std::nullopt;
  range.begin = *spec.first;
  // The spec's last is inclusive and end is not: 0-49 gives [0, 50). As last is below size here,
  // adding 1 can't overflow.
  range.end = spec.last && *spec.last < size ? *spec.last + 1 : size;
  return range;
}

}  // namespace

RangeRequest ParseRange(std::string_view header, uint64_t size) {
  std::string_view rest = TrimWhitespace(header);
  constexpr std::string_view kUnit = "bytes=";
  if (!EqualsIgnoringCase(rest.substr(0, kUnit.size()), kUnit)) return {};
  rest.remove_prefix(kUnit.size());
  size_t specs = 0;
  size_t satisfiable = 0;
  RangeRequest single;
  // Until a spec is read the loop also runs on an empty rest, so that "bytes=" and "bytes=," reach
  // the return below.
  while (!rest.empty() || specs == 0) {
    const size_t comma = rest.find(',');
    const std::string_view item = TrimWhitespace(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Empty list elements are allowed and mean nothing.
    if (item.empty()) {
      if (comma == std::string_view::npos && specs == 0) return {};
      continue;
    }
    const std::optional<Spec> spec = ParseSpec(item);
    if (!spec) return {};
    ++specs;
    if (const std::optional<RangeRequest> range = Resolve(*spec, size)) {
      ++satisfiable;
      single = *range;
    }
  }
  // This test precedes the count, so several ranges that all miss the file give kUnsatisfiable,
  // not kWhole.
  if (satisfiable == 0) return {RangeKind::kUnsatisfiable, 0, 0};
  if (specs > 1) return {};
  return single;
}

}  // namespace affiliate::serve
