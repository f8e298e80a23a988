/*
 * Hides the two platforms' 64-bit seek and tell calls behind functions that report failure as
 * false.
 */
#include "affiliate/stamp/file_position.h"

#ifndef _WIN32
#include <sys/types.h>
// With a 32-bit off_t the cast in SeekStream would cut large offsets without notice.
static_assert(sizeof(off_t) == 8, "build with a 64-bit off_t (_FILE_OFFSET_BITS=64)");
#endif

namespace affiliate::stamp {

namespace {

int SeekStream(FILE* stream, int64_t offset, int origin) {
#ifdef _WIN32
  return _fseeki64(stream, offset, origin);
#else
  return fseeko(stream, static_cast<off_t>(offset), origin);
#endif
}

int64_t TellStream(FILE* stream) {
#ifdef _WIN32
  return _ftelli64(stream);
#else
  return ftello(stream);
#endif
}

}  // namespace

bool SeekToEnd(FILE* stream, int64_t* size) {
  if (SeekStream(stream, 0, SEEK_END) != 0) return false;
  *size = TellStream(stream);
  // Both tell calls return -1 on failure, and that value stays in `size`.
  return *size >= 0;
}

bool SeekTo(FILE* stream, int64_t position) {
  return position >= 0 && SeekStream(stream, position, SEEK_SET) == 0;
}

}  // namespace affiliate::stamp
