// A product's file opened for serving: the descriptor that downloads send
// from, and what the file is. The only part of the server that opens files.
#ifndef TOOLS_AFFILIATE_SERVE_OPEN_FILE_H_
#define TOOLS_AFFILIATE_SERVE_OPEN_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "affiliate/stamping/byte_source.h"
#include "affiliate/stamping/status.h"
#include "tools/affiliate-serve/platform/file_identity.h"

namespace affiliate::serve {

// Owns a descriptor; closes it when destroyed.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct OpenedFile {
  Descriptor descriptor;
  std::string resolved_path;  // without symbolic links, where its undo record would lie
  FileIdentity identity;
  int64_t modified_seconds = 0;  // for Last-Modified
};

// Opens a regular file for reading (a symbolic link to one is followed),
// without blocking on a FIFO put in its place.
stamping::Status OpenForServing(const std::string& path, OpenedFile* file);

// The identity of what `path` names now, for telling whether a reload must
// reopen it.
stamping::Status IdentityAt(const std::string& path, FileIdentity* identity);

// The identity of an open file now, for telling whether it was written to
// since it was opened.
stamping::Status IdentityOfDescriptor(int fd, FileIdentity* identity);

// Reads through pread, as many threads at once as need to.
class DescriptorByteSource final : public stamping::ByteSource {
 public:
  DescriptorByteSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t Size() const override { return size_; }
  stamping::Status ReadAt(uint64_t offset, void* data, size_t length) const override;

 private:
  int fd_;
  uint64_t size_;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_OPEN_FILE_H_
