// The Range header of a request (RFC 9110, section 14), against a
// representation of a known size. Only one range is served as such: a
// request for several gets the whole file, which the RFC allows.
#ifndef SERVING_BYTE_RANGE_H_
#define SERVING_BYTE_RANGE_H_

#include <cstdint>
#include <string_view>

namespace affiliate::serve {

enum class RangeKind {
  kWhole,          // no range asked for, one we ignore, or several
  kSingle,         // one satisfiable range: 206
  kUnsatisfiable,  // no asked-for range overlaps the file: 416
};

struct RangeRequest {
  RangeKind kind = RangeKind::kWhole;
  uint64_t begin = 0;  // [begin, end) for kSingle
  uint64_t end = 0;
};

// `header` is the field's value. A value that is not a valid bytes range
// set is ignored, as the RFC says.
RangeRequest ParseRange(std::string_view header, uint64_t size);

}  // namespace affiliate::serve

#endif  // SERVING_BYTE_RANGE_H_
