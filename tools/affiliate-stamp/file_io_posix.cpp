/*
 * Does file work over raw descriptors, turning errno into a Status that names the path. A
 * descriptor is held from Open until Close or the destructor; reads and writes pass their own
 * offset, so they share no file position. Replacing a file takes two steps: a copy under a
 * temporary name in the destination's directory, then a rename over the destination.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/affiliate-stamp/file_io.h"

namespace affiliate::stamp_tool {

namespace {

// Reads errno, so it must run before another call can overwrite it.
Status Failed(const std::string& what, const std::string& path) {
  return Status::Error(what + " " + path + ": " + std::strerror(errno));
}

// rename works only within one file system, hence the destination's own directory: "a/b" gives
// "a", "/b" gives "/", "b" gives ".".
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Status CopyContents(int from, int to, const std::string& source) {
  struct stat info {};
  if (fstat(from, &info) != 0) return Failed("cannot stat", source);
  // In the kernel where it can; plain reads and writes where it cannot.
  off_t remaining = info.st_size;
  while (remaining > 0) {
    const ssize_t copied =
        copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(remaining), 0);
    // Zero or an error ends only this attempt: both file positions have moved past what was
    // copied, so the loop below carries on from there.
    if (copied <= 0) break;
    remaining -= copied;
  }
  std::vector<char> buffer(1 << 20);
  while (remaining > 0) {
    const ssize_t got = read(from, buffer.data(), buffer.size());
    if (got <= 0) return Failed("cannot read", source);
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(to, buffer.data() + done, static_cast<size_t>(got - done));
      if (put <= 0) return Failed("cannot write a copy of", source);
      done += put;
    }
    remaining -= got;
  }
  return {};
}

}  // namespace

RandomAccessFile::~RandomAccessFile() {
  // An error from close is lost here; a caller that needs to know calls Close first.
  if (fd_ >= 0) close(fd_);
}

Status RandomAccessFile::Open(const std::string& path, bool writable) {
  path_ = path;
  fd_ = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd_ < 0) return Failed("cannot open", path);
  struct stat info {};
  if (fstat(fd_, &info) != 0) return Failed("cannot stat", path);
  if (!S_ISREG(info.st_mode)) return Status::Error(path + " is not a regular file");
  return {};
}

Status RandomAccessFile::Size(uint64_t* size) const {
  struct stat info {};
  if (fstat(fd_, &info) != 0) return Failed("cannot stat", path_);
  *size = static_cast<uint64_t>(info.st_size);
  return {};
}

Status RandomAccessFile::ReadAt(uint64_t offset, void* data, size_t length) const {
  auto* bytes = static_cast<char*>(data);
  // pread may return less than asked for, so the loop goes on until length is zero. When the file
  // ends sooner, the call fails with the buffer partly filled.
  while (length > 0) {
    const ssize_t got = pread(fd_, bytes, length, static_cast<off_t>(offset));
    if (got < 0) return Failed("cannot read", path_);
    if (got == 0) return Status::Error("unexpected end of " + path_);
    bytes += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return {};
}

Status RandomAccessFile::WriteAt(uint64_t offset, const void* data, size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t put = pwrite(fd_, bytes, length, static_cast<off_t>(offset));
    if (put <= 0) return Failed("cannot write", path_);
    bytes += put;
    offset += static_cast<uint64_t>(put);
    length -= static_cast<size_t>(put);
  }
  return {};
}

Status RandomAccessFile::Truncate(uint64_t size) {
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return Failed("cannot truncate", path_);
  return {};
}

Status RandomAccessFile::Sync() {
  if (fsync(fd_) != 0) return Failed("cannot flush", path_);
  return {};
}

Status RandomAccessFile::Close() {
  const int fd = fd_;
  // Cleared before closing, so that neither a second Close nor the destructor closes the same
  // number again, even after an error.
  fd_ = -1;
  if (fd >= 0 && close(fd) != 0) return Failed("cannot close", path_);
  return {};
}

Status CopyToTemporaryBeside(const std::string& source, const std::string& destination,
                             std::string* temporary) {
  const int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return Failed("cannot open", source);
  struct stat info {};
  fstat(from, &info);
  std::string name = DirectoryOf(destination) + "/.affiliate-stamp-XXXXXX";
  const int to = mkstemp(name.data());
  if (to < 0) {
    close(from);
    return Failed("cannot create a temporary file beside", destination);
  }
  // mkstemp gives access to the owner alone; the source's permission bits are carried over to the
  // copy.
  fchmod(to, info.st_mode & 07777);
  Status status = CopyContents(from, to, source);
  close(from);
  // close can report a late write error; an earlier failure keeps its own message.
  if (close(to) != 0 && status.ok()) status = Failed("cannot write", name);
  if (!status.ok()) {
    // The partial copy is removed and *temporary stays untouched, so a failure leaves the caller
    // nothing to clean up.
    unlink(name.c_str());
    return status;
  }
  *temporary = name;
  return {};
}

Status RenameOnto(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return Failed("cannot rename onto", to);
  return {};
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

}  // namespace affiliate::stamp_tool
