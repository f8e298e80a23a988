/*
 * Implements the file and directory interfaces on POSIX descriptors: paths are resolved once, at
 * opening, and later work mostly goes through the open descriptor. OpenRegularFile checks, opens
 * and locks a file; the two directory openers hold the parent directory open and hand back the
 * last part of the path, to be used as a name in it. The directory object also carries the
 * permission bits its new files get. File objects own their descriptors, so an early error return
 * closes them. A missing or taken name is reported as success with a null file or a set flag,
 * which callers must check besides the Status.
 */
#include <fcntl.h>
#include <stdio.h>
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

namespace affiliate::stamping::internal {

namespace {

// The default argument is evaluated at the call, so it picks up errno from the system call that
// has just failed; nothing that may change errno should come between the two.
Status Failed(const std::string& what, const std::string& path, int error = errno) {
  return Status(ErrorCode::kIo, what + " " + path + ": " + std::strerror(error));
}

// "a/b" gives "a" and "b" gives "."; "/b" gives "/", since cutting at the slash would leave an
// empty path.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A link is seen here only when the mode comes from lstat or is passed as S_IFLNK, because stat
// and fstat report what a link points to.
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

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped: of 10 bytes
// at offset 100, a write of 4 leaves 6 to put at 104. The descriptor's own position is neither
// used nor moved.
Status WriteAll(int fd, uint64_t offset, const void* data, size_t length, const std::string& path) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t put = pwrite(fd, bytes, length, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so it is reported as a full disk; retrying it could loop
    // forever.
    if (put <= 0) return Failed("cannot write", path, put == 0 ? ENOSPC : errno);
    bytes += put;
    offset += static_cast<uint64_t>(put);
    length -= static_cast<size_t>(put);
  }
  return {};
}

// Reaching the end of the file is not an error: the Status is good and *got is less than length.
// With 30 bytes left and 100 asked for, *got ends as 30.
Status ReadUpToEnd(int fd, uint64_t offset, void* data, size_t length, size_t* got,
                   const std::string& path) {
  auto* bytes = static_cast<char*>(data);
  *got = 0;
  while (*got < length) {
    const ssize_t read = pread(fd, bytes + *got, length - *got, static_cast<off_t>(offset + *got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return Failed("cannot read", path);
    if (read == 0) break;
    *got += static_cast<size_t>(read);
  }
  return {};
}

// The file operations over a descriptor, for every kind of file below.
template <typename Base>
class DescriptorFile : public Base {
 public:
  // Takes ownership of fd; path is kept for messages and for the subclasses.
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
  Status ReadUpTo(uint64_t offset, void* data, size_t length, size_t* got) const override {
    return ReadUpToEnd(fd_, offset, data, length, got, path_);
  }
  Status WriteAt(uint64_t offset, const void* data, size_t length) override {
    return WriteAll(fd_, offset, data, length, path_);
  }
  // Sets the length in either direction: a size past the present end extends the file with zero
  // bytes.
  Status Truncate(uint64_t size) override {
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return Failed("cannot truncate", path_);
    return {};
  }
  Status Sync() override {
    if (fsync(fd_) != 0) return Failed("cannot flush", path_);
    return {};
  }
  Status CopyFrom(const File& source, uint64_t length) override;

 protected:
  // Unlike the destructor, this reports a failed close. fd_ is cleared first so that the
  // destructor cannot close the same number again, when it may already belong to another file; a
  // second call does nothing and succeeds.
  Status CloseDescriptor() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && close(fd) != 0) return Failed("cannot close", path_);
    return {};
  }

  int fd_;
  std::string path_;
};

// Every file here is one of these, whatever interface it is seen through.
class Descriptor {
 public:
  // Not a template, so that one dynamic_cast in CopyFrom recognises a source of either kind,
  // whether its Base is File or PlatformFile.
  virtual ~Descriptor() = default;
  virtual int descriptor() const = 0;
  virtual const std::string& described_path() const = 0;
};

template <typename Base>
class PosixDescriptorFile : public DescriptorFile<Base>, public Descriptor {
 public:
  using DescriptorFile<Base>::DescriptorFile;
  int descriptor() const override { return this->fd_; }
  const std::string& described_path() const override { return this->path_; }
};

// In the kernel where it can, through the base class's buffer where it
// cannot.
template <typename Base>
Status DescriptorFile<Base>::CopyFrom(const File& source, uint64_t length) {
  // A source that is not backed by a descriptor cannot be given to the kernel, so the base class
  // copies it.
  const auto* from = dynamic_cast<const Descriptor*>(&source);
  if (from == nullptr) return File::CopyFrom(source, length);
  // The kernel advances both offsets by what it copied, so they stay equal, and neither file's own
  // position moves.
  off_t in = 0;
  off_t out = 0;
  while (static_cast<uint64_t>(in) < length) {
    const ssize_t copied =
        copy_file_range(from->descriptor(), &in, fd_, &out,
                        static_cast<size_t>(length - static_cast<uint64_t>(in)), 0);
    if (copied > 0) continue;
    // Zero means the source ended before length bytes were copied, so it shrank after its size was
    // taken.
    if (copied == 0) {
      return Status(ErrorCode::kFileChanged,
                    from->described_path() + " became shorter while it was copied");
    }
    if (errno == EINTR) continue;
    // These errors mean that the kernel or the file systems cannot do this kind of copy, for
    // example across two file systems on older kernels. Others are real failures.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      return Failed("cannot copy " + from->described_path() + " to", path_);
    }
    break;
  }
  // Resumes where the kernel stopped, not at the start. With length 2,500,000 and 1,000,000
  // already copied, the chunks are 1,048,576 and 451,424 bytes.
  std::vector<char> buffer(1 << 20);
  for (auto at = static_cast<uint64_t>(in); at < length;) {
    const auto chunk = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - at));
    AFFILIATE_RETURN_IF_ERROR(source.ReadAt(at, buffer.data(), chunk));
    AFFILIATE_RETURN_IF_ERROR(WriteAt(at, buffer.data(), chunk));
    at += chunk;
  }
  return {};
}

// The one PlatformFile made here; OpenReplacementDirectory relies on that when it casts without a
// check.
class PosixFile final : public PosixDescriptorFile<PlatformFile> {
 public:
  using PosixDescriptorFile::PosixDescriptorFile;
  const std::string& path() const override { return path_; }
  Status CanonicalPath(std::string* path) const override {
    // readlink adds no terminating zero, so the name is taken by its length; realpath, used below,
    // needs room for PATH_MAX bytes.
    std::vector<char> name(PATH_MAX + 1);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    const ssize_t length = readlink(self.c_str(), name.data(), name.size() - 1);
    // The /proc link names the open file itself, even if it was renamed since. A target that does
    // not start with a slash is no path, and falls through to realpath.
    if (length > 0 && name[0] == '/') {
      path->assign(name.data(), static_cast<size_t>(length));
      return {};
    }
    // Without /proc: the name with every symbolic link resolved.
    if (realpath(path_.c_str(), name.data()) == nullptr) return Failed("cannot resolve", path_);
    *path = name.data();
    return {};
  }
  // Closing also gives up the flock taken in OpenRegularFile, as the lock belongs to the open
  // file.
  Status Close() override { return CloseDescriptor(); }
  // Keeps only the read, write and execute bits: a set-user-ID 04755 becomes 0755.
  Status Permissions(mode_t* mode) const {
    struct stat info {};
    if (fstat(fd_, &info) != 0) return Failed("cannot stat", path_);
    *mode = info.st_mode & 0777;
    return {};
  }
};

using NewFile = PosixDescriptorFile<File>;

// A directory held open, so that every name is made in the same one
// whatever happens to its path meanwhile.
class PosixDirectory final : public Directory {
 public:
  // Takes ownership of fd. The path serves only for messages; mode is what Opened gives to each
  // new file.
  PosixDirectory(int fd, std::string path, mode_t mode)
      : fd_(fd), path_(std::move(path)), mode_(mode) {}
  ~PosixDirectory() override { close(fd_); }
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;

  // Success with a null *file means that there is no such name. O_NONBLOCK keeps a FIFO at the
  // name from blocking the open until a writer comes.
  Status OpenToRead(const std::string& name, std::unique_ptr<File>* file) override {
    file->reset();
    const int fd =
        openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) return {};
    // O_NOFOLLOW's answer for a symbolic link.
    if (fd < 0 && errno == ELOOP) return NotRegular(PathOf(name), S_IFLNK);
    if (fd < 0) return Failed("cannot open", PathOf(name));
    // Owns the descriptor before the checks, so that each refusal below closes it.
    auto opened = std::make_unique<NewFile>(fd, PathOf(name));
    struct stat info {};
    if (fstat(fd, &info) != 0) return Failed("cannot stat", PathOf(name));
    if (!S_ISREG(info.st_mode)) return NotRegular(PathOf(name), info.st_mode);
    *file = std::move(opened);
    return {};
  }

  // O_EXCL makes the check and the creation one step, and refuses even a dangling link at the
  // name. When *taken is set, *file is left untouched.
  Status CreateNew(const std::string& name, std::unique_ptr<File>* file, bool* taken) override {
    const int fd =
        openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    *taken = fd < 0 && errno == EEXIST;
    if (*taken) return {};
    if (fd < 0) return Failed("cannot create", PathOf(name));
    return Opened(fd, PathOf(name), file);
  }

  // Success with a null *file means that unnamed files are not to be had here, whatever the reason
  // openat gave; the caller then has to work with a named one.
  Status CreateUnnamed(std::unique_ptr<File>* file) override {
    file->reset();
    // Only where /proc can name it later.
    if (access("/proc/self/fd", X_OK) != 0) return {};
    // O_EXCL is left out on purpose: with O_TMPFILE it would forbid linking the file later.
    const int fd = openat(fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    return Opened(fd, path_ + "/(a new file)", file);
  }

  // Gives a file from CreateUnnamed its first name. linkat does not replace an existing name, so
  // *taken then tells the caller to choose another.
  Status Link(File& unnamed, const std::string& name, bool* taken) override {
    const std::string self =
        "/proc/self/fd/" + std::to_string(dynamic_cast<const Descriptor&>(unnamed).descriptor());
    // AT_SYMLINK_FOLLOW makes linkat go through the /proc link to the open file; without it the
    // link itself would be the thing to link.
    const int linked = linkat(AT_FDCWD, self.c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW);
    *taken = linked != 0 && errno == EEXIST;
    if (linked != 0 && !*taken) return Failed("cannot create", PathOf(name));
    return {};
  }

  // With replace, goes straight to the plain rename, which swaps the name in one step. Without it,
  // success with *taken set means that nothing was renamed.
  Status Rename(const std::string& from, const std::string& to, bool replace,
                bool* taken) override {
    *taken = false;
    if (!replace) {
      // EINVAL or ENOSYS says that the flag or the call is not supported, not that the name is
      // taken, so only these two lead on to the fallback.
      if (renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) return {};
      *taken = errno == EEXIST;
      if (*taken) return {};
      if (errno != EINVAL && errno != ENOSYS) return Failed("cannot rename onto", PathOf(to));
      // A file system that cannot refuse to replace: looked at first.
      struct stat info {};
      *taken = fstatat(fd_, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
      if (*taken) return {};
    }
    if (renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) {
      return Failed("cannot rename onto", PathOf(to));
    }
    return {};
  }

  // A name already gone counts as removed, so repeating a cleanup does no harm.
  Status Remove(const std::string& name) override {
    if (unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) {
      return Failed("cannot remove", PathOf(name));
    }
    return {};
  }

  // Flushing a file does not by itself put its name on disk; new, renamed and removed names need
  // this flush of the directory.
  Status Sync() override {
    if (fsync(fd_) != 0) return Failed("cannot flush the directory", path_);
    return {};
  }

  // A rename changes only the name; a descriptor open on the replaced file goes on reading the old
  // contents.
  bool RenamesOverOpenFiles() const override { return true; }

 private:
  std::string PathOf(const std::string& name) const {
    return path_ == "/" ? "/" + name : path_ + "/" + name;
  }

  // The mode given to open is narrowed by the umask, and fchmod is not: under umask 022, a wanted
  // 0664 would come out as 0644. Files start as 0600, so nobody gains wider access before this
  // point.
  Status Opened(int fd, const std::string& path, std::unique_ptr<File>* file) const {
    auto opened = std::make_unique<NewFile>(fd, path);
    if (fchmod(fd, mode_) != 0) return Failed("cannot set the mode of", path);
    *file = std::move(opened);
    return {};
  }

  int fd_;
  std::string path_;
  mode_t mode_;
};

// A name to be made in a directory that is not there: the usual slip is an
// OUT in a folder not yet made.
Status NoDirectory(const std::string& directory, const std::string& path) {
  return Status(ErrorCode::kCannotOpen, "there is no directory " + directory + " to write " + path +
                                            " in; create it, then run again");
}

// Splits "out/a.bin" into the directory "out", held open, and the name "a.bin". Both outputs are
// set only on success.
Status OpenDirectory(const std::string& path, mode_t mode, std::unique_ptr<Directory>* directory,
                     std::string* name) {
  const std::string parent = DirectoryOf(path);
  const int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return NoDirectory(parent, path);
  if (fd < 0) return Failed("cannot open the directory", parent);
  *directory = std::make_unique<PosixDirectory>(fd, parent, mode);
  *name = BaseNameOf(path);
  return {};
}

// Missing, forbidden or misnamed: the file cannot be opened as it is. Any
// other failure is the system's.
Status CannotOpen(const std::string& path) {
  // Saved first, since building the message may change errno.
  const int error = errno;
  const bool as_it_is = error == ENOENT || error == EACCES || error == EPERM || error == ENOTDIR ||
                        error == ELOOP || error == ENAMETOOLONG || error == EROFS ||
                        error == ETXTBSY;
  return Status(as_it_is ? ErrorCode::kCannotOpen : ErrorCode::kIo,
                "cannot open " + path + ": " + std::strerror(error));
}

}  // namespace

// Follows a symbolic link to a regular file, unlike OpenToRead in a directory. *file is set only
// once the checks have passed and the lock is held.
Status OpenRegularFile(const std::string& path, Access access,
                       std::unique_ptr<PlatformFile>* file) {
  struct stat info {};
  // Looked at before opening, because merely opening a device can have effects.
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
  // Readers share the lock and an editor needs it alone; LOCK_NB reports a conflict at once
  // instead of waiting. The lock is advisory, so it holds back only processes that also use flock.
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

Status OpenDirectoryOf(const std::string& path, std::unique_ptr<Directory>* directory,
                       std::string* name) {
  return OpenDirectory(path, 0600, directory, name);
}

// The new file takes the permissions of an existing out, or else those of like: with like at 0644
// and out at 0600, it gets 0600.
Status OpenReplacementDirectory(const std::string& out, const PlatformFile& like,
                                std::unique_ptr<Directory>* directory, std::string* name) {
  mode_t mode = 0;
  AFFILIATE_RETURN_IF_ERROR(static_cast<const PosixFile&>(like).Permissions(&mode));
  struct stat info {};
  // lstat, so that a link at out is refused rather than replaced. ENOENT may also mean that the
  // directory is missing, which OpenDirectory then reports.
  if (lstat(out.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      return Status(ErrorCode::kNotRegularFile, out + " is " + KindOf(info.st_mode) +
                                                    ", not a regular file; refusing to replace it");
    }
    mode = info.st_mode & 0777;
  } else if (errno != ENOENT) {
    return Failed("cannot stat", out);
  }
  return OpenDirectory(out, mode, directory, name);
}

bool PathExists(const std::string& path) {
  // With lstat, a dangling link counts as existing, since it does occupy the name.
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// From getrandom(2), not std::random_device, which a static libstdc++
// would take from a newer glibc; a name that is taken costs only another
// attempt.
std::string RandomLetters(size_t count) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<unsigned char> random(count);
  // A refusal, as when the system's pool is not ready yet, and a short answer both differ from the
  // size asked for; either way the whole buffer is filled again below.
  if (getrandom(random.data(), random.size(), GRND_NONBLOCK) !=
      static_cast<ssize_t>(random.size())) {
    auto mix = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(getpid()) << 40U);
    for (unsigned char& byte : random) {
      byte = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
    }
  }
  std::string letters;
  // The size of kLetters counts its terminating zero, hence the minus one, which leaves 36
  // characters. Byte 100 gives 100 % 36 = 28, the character '2'.
  for (const unsigned char byte : random) letters += kLetters[byte % (sizeof kLetters - 1)];
  return letters;
}

}  // namespace affiliate::stamping::internal
