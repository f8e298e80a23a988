/*
 * Encodes an ID for a URL query in one pass over its bytes.
 */
#include "affiliate/output/query_encoding.h"

namespace affiliate::output {

size_t PercentEncodeId(const char* bytes, size_t length, char* out) {
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  if (length > stamp::kMaxIdLength) length = stamp::kMaxIdLength;
  size_t written = 0;
  for (size_t i = 0; i < length; ++i) {
    // Unsigned, so that 0xE9 shifts to 14 and gives "%E9"; a negative char would index before the
    // digits.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (IsUnreserved(byte)) {
      out[written++] = static_cast<char>(byte);
    } else {
      out[written++] = '%';
      out[written++] = kHexDigits[byte >> 4];
      out[written++] = kHexDigits[byte & 0x0F];
    }
  }
  out[written] = '\0';
  return written;
}

}  // namespace affiliate::output
