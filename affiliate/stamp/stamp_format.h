// The affiliate stamp: the last bytes of a setup file.
//
//   [ID: N bytes][length digit '0'..'9' = N][marker "aff", any case]
//
// One description of the layout, shared by the library's reader and the
// stamping tool, so the two cannot drift apart.
#ifndef AFFILIATE_STAMP_STAMP_FORMAT_H_
#define AFFILIATE_STAMP_STAMP_FORMAT_H_

#include <stddef.h>

namespace affiliate::stamp {

constexpr size_t kMarkerLength = 3;
constexpr size_t kLengthDigitLength = 1;
constexpr size_t kTrailerLength = kLengthDigitLength + kMarkerLength;
constexpr size_t kMaxIdLength = 9;
constexpr size_t kMaxStampLength = kMaxIdLength + kTrailerLength;
// The canonical marker the tool writes; the reader accepts any case.
constexpr char kMarker[kMarkerLength + 1] = "aff";

constexpr bool IsMarkerByte(unsigned char byte, char lower) {
  return byte == static_cast<unsigned char>(lower) ||
         byte == static_cast<unsigned char>(lower - ('a' - 'A'));
}

// Each byte is folded on its own: "aFf" and "AFF" are markers, nothing else is.
constexpr bool IsMarker(const unsigned char* bytes) {
  return IsMarkerByte(bytes[0], 'a') && IsMarkerByte(bytes[1], 'f') && IsMarkerByte(bytes[2], 'f');
}

constexpr bool IsLengthDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

// The value of the length byte: a digit gives its value, any other byte 0.
constexpr size_t LengthDigitValue(unsigned char byte) {
  return IsLengthDigit(byte) ? static_cast<size_t>(byte - '0') : 0;
}

constexpr unsigned char LengthDigitFor(size_t id_length) {
  return static_cast<unsigned char>('0' + id_length);
}

}  // namespace affiliate::stamp

#endif  // AFFILIATE_STAMP_STAMP_FORMAT_H_
