// The stamp as seen in a file's last bytes, for the tools that write and
// inspect stamps. Header-only and free of the C++ runtime, like the rest of
// the stamp layout.
#ifndef AFFILIATE_STAMP_STAMP_TAIL_H_
#define AFFILIATE_STAMP_STAMP_TAIL_H_

#include <stddef.h>
#include <string.h>

#include "affiliate/stamp/affiliate_id.h"
#include "affiliate/stamp/stamp_format.h"

namespace affiliate::stamp {

// The length of the well-formed stamp that `tail` ends in, or 0 for none.
// Well-formed: the marker, a length digit before it, and that many bytes
// before the digit. `tail` is the file's last `length` bytes, as many as the
// file has up to kMaxStampLength.
constexpr size_t WellFormedStampLength(const unsigned char* tail, size_t length) {
  if (length < kTrailerLength || !IsMarker(tail + length - kMarkerLength)) return 0;
  const unsigned char digit = tail[length - kTrailerLength];
  if (!IsLengthDigit(digit)) return 0;
  const size_t stamp_length = LengthDigitValue(digit) + kTrailerLength;
  return stamp_length <= length ? stamp_length : 0;
}

// How the library's stream reads the setup file: the Windows DLL reads it in
// text mode, where a carriage return before a line feed is dropped and 0x1A
// ends the data; a build for a system without a text mode reads bytes.
enum class ReadMode { kWindowsText, kBinary };

// The ID as the library reads it from a file ending in `tail` (the file's
// last bytes, up to kMaxStampLength of them): false when there is no marker;
// an unreadable length gives an empty ID, and the ID ends at its first zero
// byte. In text mode the read of N characters starts N bytes before the
// length digit and may run on into the digit and the marker.
inline bool IdAsLibraryReadsIt(const unsigned char* tail, size_t length, ReadMode mode,
                               AffiliateId* id) {
  memset(id->bytes, 0, sizeof id->bytes);
  if (length < kMarkerLength || !IsMarker(tail + length - kMarkerLength)) return false;
  if (length < kTrailerLength) return true;
  const size_t id_length = LengthDigitValue(tail[length - kTrailerLength]);
  if (id_length + kTrailerLength > length) return true;
  const unsigned char* raw = tail + length - kTrailerLength - id_length;
  const unsigned char* end = tail + length;
  for (size_t got = 0; got < id_length && raw < end; ++raw) {
    if (mode == ReadMode::kWindowsText) {
      if (*raw == 0x1A) break;
      if (*raw == '\r' && raw + 1 < end && raw[1] == '\n') continue;
    }
    id->bytes[got++] = static_cast<char>(*raw);
  }
  return true;
}

// Writes the stamp of `id_length` bytes at `id` to `out`, which holds
// kMaxStampLength bytes, and returns its length.
inline size_t EncodeStamp(const char* id, size_t id_length, unsigned char* out) {
  memcpy(out, id, id_length);
  out[id_length] = LengthDigitFor(id_length);
  memcpy(out + id_length + kLengthDigitLength, kMarker, kMarkerLength);
  return id_length + kTrailerLength;
}

}  // namespace affiliate::stamp

#endif  // AFFILIATE_STAMP_STAMP_TAIL_H_
