#include "affiliate/stamp/stamp_reader.h"

#include <stdio.h>
#include <string.h>

#include "affiliate/stamp/file_position.h"
#include "affiliate/stamp/stamp_format.h"

namespace affiliate::stamp {

namespace {

bool EndsInMarker(FILE* stream, int64_t size) {
  unsigned char marker[kMarkerLength];
  return size >= static_cast<int64_t>(kMarkerLength) &&
         SeekTo(stream, size - static_cast<int64_t>(kMarkerLength)) &&
         fread(marker, 1, sizeof marker, stream) == sizeof marker && IsMarker(marker);
}

// The byte before the marker; a file of just the marker has none and so an
// ID length of 0.
size_t ReadIdLength(FILE* stream, int64_t size, AffiliateId* id) {
  memset(id->bytes, 0, sizeof id->bytes);
  const int64_t digit_position = size - static_cast<int64_t>(kTrailerLength);
  if (!SeekTo(stream, digit_position) || fread(id->bytes, 1, 1, stream) != 1) return 0;
  return LengthDigitValue(static_cast<unsigned char>(id->bytes[0]));
}

// A length that reaches before the start of the file leaves the ID empty.
void ReadIdBytes(FILE* stream, int64_t size, size_t length, AffiliateId* id) {
  memset(id->bytes, 0, sizeof id->bytes);
  const int64_t id_position =
      size - static_cast<int64_t>(kTrailerLength) - static_cast<int64_t>(length);
  if (length == 0 || !SeekTo(stream, id_position)) return;
  // A short read (text mode ends the data at 0x1A) leaves the rest zero.
  static_cast<void>(fread(id->bytes, 1, length, stream));
}

}  // namespace

bool ReadStamp(const char* setup_path, AffiliateId* id) {
  // Text mode, as a setup program's own runtime would read it; "r" shares
  // read and write access with every other opener.
  FILE* stream = fopen(setup_path, "r");
  if (stream == nullptr) return false;
  int64_t size = 0;
  const bool stamped = SeekToEnd(stream, &size) && EndsInMarker(stream, size);
  if (stamped) ReadIdBytes(stream, size, ReadIdLength(stream, size, id), id);
  fclose(stream);
  return stamped;
}

}  // namespace affiliate::stamp
