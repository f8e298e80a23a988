// The file operations the tool needs, over the platform's own calls: reads
// and writes at 64-bit offsets, truncation, and replacing a file by another.
#ifndef TOOLS_AFFILIATE_STAMP_FILE_IO_H_
#define TOOLS_AFFILIATE_STAMP_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/affiliate-stamp/status.h"

namespace affiliate::stamp_tool {

class RandomAccessFile {
 public:
  RandomAccessFile() = default;
  ~RandomAccessFile();
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  Status Open(const std::string& path, bool writable);
  Status Size(uint64_t* size) const;
  // Reads exactly `length` bytes.
  Status ReadAt(uint64_t offset, void* data, size_t length) const;
  Status WriteAt(uint64_t offset, const void* data, size_t length);
  Status Truncate(uint64_t size);
  Status Sync();
  Status Close();

 private:
  std::string path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Copies `source` to a new file beside `destination` and names it in `temporary`.
Status CopyToTemporaryBeside(const std::string& source, const std::string& destination,
                             std::string* temporary);
// Renames `from` over `to`, replacing it.
Status RenameOnto(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);

}  // namespace affiliate::stamp_tool

#endif  // TOOLS_AFFILIATE_STAMP_FILE_IO_H_
