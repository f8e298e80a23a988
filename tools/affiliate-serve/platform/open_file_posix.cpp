#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/affiliate-serve/platform/open_file.h"

namespace affiliate::serve {

namespace {

using stamping::ErrorCode;
using stamping::Status;

Status Failed(ErrorCode code, const std::string& what, const std::string& path, int error) {
  return Status(code, what + " " + path + ": " + std::strerror(error));
}

int64_t Nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev),  static_cast<uint64_t>(info.st_ino),
          static_cast<uint64_t>(info.st_size), Nanoseconds(info.st_mtim),
          Nanoseconds(info.st_ctim),           static_cast<uint64_t>(info.st_nlink)};
}

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Status OpenForServing(const std::string& path, OpenedFile* file) {
  // O_NONBLOCK: a FIFO in the file's place must not hang the open.
  Descriptor descriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (descriptor.get() < 0) return Failed(ErrorCode::kCannotOpen, "cannot open", path, errno);
  struct stat info {};
  if (fstat(descriptor.get(), &info) != 0)
    return Failed(ErrorCode::kIo, "cannot stat", path, errno);
  if (!S_ISREG(info.st_mode)) {
    return Status(ErrorCode::kNotRegularFile, path + " is not a regular file");
  }
  const int flags = fcntl(descriptor.get(), F_GETFL);
  if (flags < 0 || fcntl(descriptor.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Failed(ErrorCode::kIo, "cannot set up", path, errno);
  }
  char* resolved = realpath(path.c_str(), nullptr);
  file->resolved_path = resolved != nullptr ? resolved : path;
  free(resolved);
  file->descriptor = std::move(descriptor);
  file->identity = IdentityOf(info);
  file->modified_seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
  return {};
}

Status IdentityAt(const std::string& path, FileIdentity* identity) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return Failed(ErrorCode::kCannotOpen, "cannot stat", path, errno);
  }
  *identity = IdentityOf(info);
  return {};
}

Status IdentityOfDescriptor(int fd, FileIdentity* identity) {
  struct stat info {};
  if (fstat(fd, &info) != 0)
    return Status(ErrorCode::kIo, std::string("cannot stat: ") + std::strerror(errno));
  *identity = IdentityOf(info);
  return {};
}

Status DescriptorByteSource::ReadAt(uint64_t offset, void* data, size_t length) const {
  auto* bytes = static_cast<char*>(data);
  while (length > 0) {
    const ssize_t got = pread(fd_, bytes, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status(ErrorCode::kIo, std::string("cannot read: ") + std::strerror(errno));
    if (got == 0)
      return Status(ErrorCode::kFileChanged, "the file ended before its bytes were read");
    bytes += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return {};
}

}  // namespace affiliate::serve
