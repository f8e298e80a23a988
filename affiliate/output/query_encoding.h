// Percent-encoding of the affiliate ID as a URL query value.
#ifndef AFFILIATE_OUTPUT_QUERY_ENCODING_H_
#define AFFILIATE_OUTPUT_QUERY_ENCODING_H_

#include <stddef.h>

#include "affiliate/stamp/stamp_format.h"

namespace affiliate::output {

// Every byte may become three characters; one more for the terminating NUL.
constexpr size_t kEncodedIdCapacity = 3 * stamp::kMaxIdLength + 1;

// Letters, digits and "-._~" stand for themselves; every other byte becomes
// "%XX" with upper-case hex digits. The result is safe inside a single-quoted
// HTML attribute as well as in the query.
constexpr bool IsUnreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// Encodes `length` bytes (at most kMaxIdLength) into `out`, which holds
// kEncodedIdCapacity bytes, NUL-terminates it and returns the encoded length.
size_t PercentEncodeId(const char* bytes, size_t length, char* out);

}  // namespace affiliate::output

#endif  // AFFILIATE_OUTPUT_QUERY_ENCODING_H_
