#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stamping/planning/src/return_if_error.h"
#include "stamping/src/platform_file.h"
#include "stamping/src/undo_record.h"

namespace affiliate::stamping::internal {

namespace {

Status Failed(const std::string& what, const std::string& path, int error = errno) {
  return Status(ErrorCode::kIo, what + " " + path + ": " + std::strerror(error));
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

Status NotRegular(const std::string& path, mode_t mode) {
  return Status(ErrorCode::kNotRegularFile,
                path + " is " + KindOf(mode) + ", not a regular file; refusing to open it");
}

// Makes a rename or a new name in `directory` durable.
Status SyncDirectory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed("cannot open the directory", directory);
  const int synced = fsync(fd);
  const int error = errno;
  close(fd);
  if (synced != 0) return Failed("cannot flush the directory", directory, error);
  return {};
}

Status WriteAll(int fd, uint64_t offset, const void* data, size_t length, const std::string& path) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t put = pwrite(fd, bytes, length, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return Failed("cannot write", path, put == 0 ? ENOSPC : errno);
    bytes += put;
    offset += static_cast<uint64_t>(put);
    length -= static_cast<size_t>(put);
  }
  return {};
}

Status ReadAll(int fd, uint64_t offset, void* data, size_t length, const std::string& path) {
  auto* bytes = static_cast<char*>(data);
  while (length > 0) {
    const ssize_t got = pread(fd, bytes, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failed("cannot read", path);
    if (got == 0)
      return Status(ErrorCode::kFileChanged, path + " ended before its bytes were read");
    bytes += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return {};
}

// The file operations over a descriptor, for both kinds of file below.
template <typename Base>
class DescriptorFile : public Base {
 public:
  DescriptorFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~DescriptorFile() override {
    if (fd_ >= 0) close(fd_);
  }
  DescriptorFile(const DescriptorFile&) = delete;
  DescriptorFile& operator=(const DescriptorFile&) = delete;

  Status CurrentSize(uint64_t* size) const override {
    struct stat info {};
    if (fstat(fd_, &info) != 0) return Failed("cannot stat", path_);
    *size = static_cast<uint64_t>(info.st_size);
    return {};
  }
  Status ReadAt(uint64_t offset, void* data, size_t length) const override {
    return ReadAll(fd_, offset, data, length, path_);
  }
  Status WriteAt(uint64_t offset, const void* data, size_t length) override {
    return WriteAll(fd_, offset, data, length, path_);
  }
  Status Truncate(uint64_t size) override {
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return Failed("cannot truncate", path_);
    return {};
  }
  Status Sync() override {
    if (fsync(fd_) != 0) return Failed("cannot flush", path_);
    return {};
  }

 protected:
  Status CloseDescriptor() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && close(fd) != 0) return Failed("cannot close", path_);
    return {};
  }

  int fd_;
  std::string path_;
};

class PosixFile final : public DescriptorFile<PlatformFile> {
 public:
  using DescriptorFile::DescriptorFile;
  const std::string& path() const override { return path_; }
  Status CanonicalPath(std::string* path) const override {
    std::vector<char> name(PATH_MAX + 1);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    const ssize_t length = readlink(self.c_str(), name.data(), name.size() - 1);
    if (length > 0 && name[0] == '/') {
      path->assign(name.data(), static_cast<size_t>(length));
      return {};
    }
    // Without /proc: the name with every symbolic link resolved.
    if (realpath(path_.c_str(), name.data()) == nullptr) return Failed("cannot resolve", path_);
    *path = name.data();
    return {};
  }
  Status Close() override { return CloseDescriptor(); }
  int fd() const { return fd_; }
  Status Permissions(mode_t* mode) const {
    struct stat info {};
    if (fstat(fd_, &info) != 0) return Failed("cannot stat", path_);
    *mode = info.st_mode & 0777;
    return {};
  }
};

class PosixUndoRecord final : public UndoRecordStore {
 public:
  explicit PosixUndoRecord(std::string path) : path_(std::move(path)) {}

  Status Load(std::optional<Bytes>* record) override {
    record->reset();
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) return {};
    if (fd < 0) return Failed("cannot open the undo record", path_);
    DescriptorFile<File> file(fd, path_);
    struct stat info {};
    if (fstat(fd, &info) != 0) return Failed("cannot stat", path_);
    if (!S_ISREG(info.st_mode)) return NotRegular(path_, info.st_mode);
    if (static_cast<uint64_t>(info.st_size) > kMaxUndoRecordLength) {
      return Status(ErrorCode::kUndoRecordMismatch,
                    path_ + " is too large for an undo record of this tool; it was left alone");
    }
    Bytes bytes(static_cast<size_t>(info.st_size));
    AFFILIATE_RETURN_IF_ERROR(file.ReadAt(0, bytes.data(), bytes.size()));
    *record = std::move(bytes);
    return {};
  }

  Status Save(const Bytes& record) override {
    // O_EXCL: never through a symbolic link, never over another file.
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Failed("cannot create the undo record", path_);
    DescriptorFile<File> file(fd, path_);
    AFFILIATE_RETURN_IF_ERROR(file.WriteAt(0, record.data(), record.size()));
    AFFILIATE_RETURN_IF_ERROR(file.Sync());
    return SyncDirectory(DirectoryOf(path_));
  }

  Status Remove() override {
    if (unlink(path_.c_str()) != 0) {
      if (errno == ENOENT) return {};
      return Failed("cannot remove the undo record", path_);
    }
    const Status synced = SyncDirectory(DirectoryOf(path_));
    if (!synced.ok()) {
      return Status(synced.code(), "removed the undo record, but " + synced.message());
    }
    return {};
  }

 private:
  std::string path_;
};

// Copies in the kernel where it can, through a buffer where it cannot.
Status CopyRange(int from, const std::string& from_path, int to, const std::string& to_path,
                 uint64_t length) {
  off_t in = 0;
  off_t out = 0;
  while (static_cast<uint64_t>(in) < length) {
    const ssize_t copied = copy_file_range(
        from, &in, to, &out, static_cast<size_t>(length - static_cast<uint64_t>(in)), 0);
    if (copied > 0) continue;
    if (copied == 0)
      return Status(ErrorCode::kFileChanged, from_path + " became shorter while it was copied");
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      return Failed("cannot copy " + from_path + " to", to_path);
    }
    break;
  }
  std::vector<char> buffer(1 << 20);
  for (auto at = static_cast<uint64_t>(in); at < length;) {
    const auto chunk = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - at));
    AFFILIATE_RETURN_IF_ERROR(ReadAll(from, at, buffer.data(), chunk, from_path));
    AFFILIATE_RETURN_IF_ERROR(WriteAll(to, at, buffer.data(), chunk, to_path));
    at += chunk;
  }
  return {};
}

// A name beside OUT that says what left it, should a crash leave it. The
// letters come from getrandom(2), not std::random_device, which a static
// libstdc++ would take from a newer glibc; a name that is taken costs only
// another attempt.
std::string TemporaryNameBeside(const std::string& out) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[8] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    auto mix = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(getpid()) << 40U);
    for (unsigned char& byte : random) {
      byte = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
    }
  }
  std::string suffix;
  for (const unsigned char byte : random) suffix += kLetters[byte % (sizeof kLetters - 1)];
  return DirectoryOf(out) + "/" + BaseNameOf(out) + ".affiliate-stamp-" + suffix;
}

class PosixReplacement final : public DescriptorFile<Replacement> {
 public:
  // `named`: the file already has the name `path`; otherwise it is unnamed.
  PosixReplacement(int fd, std::string out, std::string path, bool named)
      : DescriptorFile(fd, std::move(path)), out_(std::move(out)), named_(named) {}
  ~PosixReplacement() override {
    if (named_) unlink(path_.c_str());
  }
  PosixReplacement(const PosixReplacement&) = delete;
  PosixReplacement& operator=(const PosixReplacement&) = delete;

  Status CopyFrom(const PlatformFile& source, uint64_t length) override {
    const auto& file = static_cast<const PosixFile&>(source);
    return CopyRange(file.fd(), file.path(), fd_, out_, length);
  }

  Status Commit(PlatformFile& original) override {
    AFFILIATE_RETURN_IF_ERROR(Sync());
    // The original stays locked until the rename is done.
    const Status committed = PutAtOut();
    const Status closed = original.Close();
    return committed.ok() ? closed : committed;
  }

 private:
  Status PutAtOut() {
    if (!named_) {
      // A new OUT gets its name at once, and a crash can leave no copy.
      if (LinkUnnamedAt(out_)) return Finish();
      if (errno != EEXIST) return Failed("cannot create", out_);
      AFFILIATE_RETURN_IF_ERROR(NameUnnamed());
    }
    if (rename(path_.c_str(), out_.c_str()) != 0) return Failed("cannot rename onto", out_);
    named_ = false;
    return Finish();
  }

  bool LinkUnnamedAt(const std::string& name) const {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }

  // Gives the unnamed file a temporary name beside OUT, to rename it over OUT.
  Status NameUnnamed() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = TemporaryNameBeside(out_);
      if (LinkUnnamedAt(name)) {
        path_ = std::move(name);
        named_ = true;
        return {};
      }
      if (errno != EEXIST) return Failed("cannot create a file beside", out_);
    }
    return Status(ErrorCode::kIo, "cannot find a free temporary name beside " + out_);
  }

  Status Finish() {
    AFFILIATE_RETURN_IF_ERROR(CloseDescriptor());
    const Status synced = SyncDirectory(DirectoryOf(out_));
    if (!synced.ok()) {
      return Status(synced.code(), out_ + " is replaced, but " + synced.message());
    }
    return {};
  }

  std::string out_;
  bool named_;
};

// Missing, forbidden or misnamed: the file cannot be opened as it is. Any
// other failure is the system's.
Status CannotOpen(const std::string& path) {
  const int error = errno;
  const bool as_it_is = error == ENOENT || error == EACCES || error == EPERM || error == ENOTDIR ||
                        error == ELOOP || error == ENAMETOOLONG || error == EROFS ||
                        error == ETXTBSY;
  return Status(as_it_is ? ErrorCode::kCannotOpen : ErrorCode::kIo,
                "cannot open " + path + ": " + std::strerror(error));
}

}  // namespace

Status OpenRegularFile(const std::string& path, Access access,
                       std::unique_ptr<PlatformFile>* file) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return CannotOpen(path);
  if (!S_ISREG(info.st_mode)) return NotRegular(path, info.st_mode);
  // Should a FIFO or device take the file's place meanwhile, O_NONBLOCK
  // keeps the open from waiting and the check below refuses it.
  const int flags =
      (access == Access::kEdit ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int fd = open(path.c_str(), flags);
  if (fd < 0) return CannotOpen(path);
  auto opened = std::make_unique<PosixFile>(fd, path);
  if (fstat(fd, &info) != 0) return Failed("cannot stat", path);
  if (!S_ISREG(info.st_mode)) return NotRegular(path, info.st_mode);
  if (flock(fd, (access == Access::kEdit ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return Status(ErrorCode::kBusy,
                    path + " is being edited by another process; try again when it has finished");
    }
    return Failed("cannot lock", path);
  }
  *file = std::move(opened);
  return {};
}

std::unique_ptr<UndoRecordStore> UndoRecordAt(const std::string& path) {
  return std::make_unique<PosixUndoRecord>(path);
}

bool PathExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

Status CreateReplacement(const std::string& out, const PlatformFile& like,
                         std::unique_ptr<Replacement>* replacement) {
  mode_t mode = 0;
  AFFILIATE_RETURN_IF_ERROR(static_cast<const PosixFile&>(like).Permissions(&mode));
  struct stat info {};
  if (lstat(out.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return NotRegular(out, info.st_mode);
    mode = info.st_mode & 0777;
  } else if (errno != ENOENT) {
    return Failed("cannot stat", out);
  }
  const std::string directory = DirectoryOf(out);
  // Unnamed until it is complete, where the system and /proc allow linking it later.
  int fd = access("/proc/self/fd", X_OK) == 0
               ? open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)
               : -1;
  bool named = false;
  std::string path = out;
  if (fd < 0) {
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      path = TemporaryNameBeside(out);
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Failed("cannot create a file beside", out);
    named = true;
  }
  auto created = std::make_unique<PosixReplacement>(fd, out, path, named);
  if (fchmod(fd, mode) != 0) return Failed("cannot set the mode of", out);
  *replacement = std::move(created);
  return {};
}

}  // namespace affiliate::stamping::internal
