/*
 * Builds a path by length-checked copies: first the directory, then a file name over whatever
 * followed it.
 */
#include "affiliate/hook/path_buffer.h"

#include <string.h>

namespace affiliate::hook {

bool CopyPath(const char* source, size_t max_length, PathBuffer& buffer) {
  memset(buffer, 0, sizeof buffer);
  // Scans one byte past the limit, so that a path of exactly `max_length` characters still shows
  // its NUL.
  const void* end = memchr(source, '\0', max_length + 1);
  if (end == nullptr) return false;
  memcpy(buffer, source, static_cast<size_t>(static_cast<const char*>(end) - source));
  return true;
}

void SetFileName(size_t directory_length, const char* file_name, PathBuffer& buffer) {
  const size_t name_length = strlen(file_name);
  if (directory_length + 1 + name_length > kMaxPathLength) return;
  buffer[directory_length] = kPathSeparator;
  memcpy(buffer + directory_length + 1, file_name, name_length + 1);
}

}  // namespace affiliate::hook
