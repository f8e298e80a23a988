// One scratch file per fuzzing process, rewritten for every input: the code
// under test reads and writes real files.
#ifndef TESTS_FUZZ_FUZZ_FILE_H_
#define TESTS_FUZZ_FUZZ_FILE_H_

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace affiliate::fuzzing {

inline const std::string& ScratchPath() {
  static const std::string path = [] {
    char name[] = "/tmp/affiliate-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) abort();
    close(fd);
    return std::string(name);
  }();
  return path;
}

inline void WriteScratch(const uint8_t* data, size_t size) {
  FILE* file = fopen(ScratchPath().c_str(), "wb");
  if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0) abort();
}

inline std::string ReadScratch() {
  std::string bytes;
  FILE* file = fopen(ScratchPath().c_str(), "rb");
  if (file == nullptr) abort();
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
  fclose(file);
  return bytes;
}

}  // namespace affiliate::fuzzing

#endif  // TESTS_FUZZ_FUZZ_FILE_H_
