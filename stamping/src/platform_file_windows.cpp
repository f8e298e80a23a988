#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "stamping/planning/src/return_if_error.h"
#include "stamping/src/platform_file.h"
#include "stamping/src/undo_record.h"

namespace affiliate::stamping::internal {

namespace {

// Paths arrive as UTF-8 and go to the wide-character calls, so that names
// the ANSI code page cannot hold work too.
std::wstring Wide(const std::string& utf8) {
  // The conversion call reports an error for a length of 0, so an empty path is answered here.
  if (utf8.empty()) return {};
  // The first call only measures and the second one fills: the two UTF-8 bytes of "é" need one
  // wide character.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

// Measures and then fills, as Wide does. With an explicit length no terminator is expected in the
// input or added to the output.
std::string Utf8(const wchar_t* wide, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// The system's words for `error` and its number: "The system cannot find
// the file specified (Windows error 2)".
std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words = length == 0 ? std::string() : Utf8(text, static_cast<int>(length));
  if (text != nullptr) LocalFree(text);
  // Its own line ends and full stop would break the message's one line.
  while (!words.empty() &&
         (std::isspace(static_cast<unsigned char>(words.back())) != 0 || words.back() == '.')) {
    words.pop_back();
  }
  const std::string number = "Windows error " + std::to_string(error);
  return words.empty() ? number : words + " (" + number + ")";
}

Status Failed(const std::string& what, const std::string& path, DWORD error = GetLastError()) {
  return Status(ErrorCode::kIo, what + " " + path + ": " + ErrorText(error));
}

// Missing, forbidden or misnamed: the file cannot be opened as it is. Any
// other failure is the system's.
Status CannotOpen(const std::string& path, DWORD error) {
  const bool as_it_is = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                        error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_NAME ||
                        error == ERROR_BAD_NETPATH || error == ERROR_FILENAME_EXCED_RANGE;
  return Status(as_it_is ? ErrorCode::kCannotOpen : ErrorCode::kIo,
                "cannot open " + path + ": " + ErrorText(error));
}

// On a handle opened without FILE_FLAG_OVERLAPPED this structure only carries the position, and
// the call still waits until it is done. The offset is split in two halves: 0x100000005 gives
// Offset 5 and OffsetHigh 1.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

// ReadFile and WriteFile count in 32 bits while a size_t may hold more, so long transfers go in
// pieces: 2.5 GiB takes at least three calls.
constexpr DWORD kMaxChunk = 1u << 30;

Status ReadUpToEnd(HANDLE handle, uint64_t offset, void* data, size_t length, size_t* got,
                   const std::string& path) {
  auto* bytes = static_cast<char*>(data);
  *got = 0;
  while (*got < length) {
    OVERLAPPED overlapped = At(offset + *got);
    DWORD read = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - *got, kMaxChunk));
    if (ReadFile(handle, bytes + *got, chunk, &read, &overlapped) == FALSE) {
      // Reading at the end with an explicit offset fails with this error instead of returning 0
      // bytes. Both are made the same here, so the end of the file is not reported as a failure.
      if (GetLastError() != ERROR_HANDLE_EOF) return Failed("cannot read", path);
      read = 0;
    }
    if (read == 0) break;
    *got += read;
  }
  return {};
}

Status WriteAll(HANDLE handle, uint64_t offset, const void* data, size_t length,
                const std::string& path) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    OVERLAPPED overlapped = At(offset);
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length, kMaxChunk));
    // A write that succeeds with 0 bytes is refused too, since the loop would otherwise never end.
    if (WriteFile(handle, bytes, chunk, &put, &overlapped) == FALSE || put == 0) {
      return Failed("cannot write", path);
    }
    bytes += put;
    offset += put;
    length -= put;
  }
  return {};
}

// Owns a handle and carries out the file operations on it, for the files directories make as well
// as for WindowsFile. INVALID_HANDLE_VALUE marks a handle that is already closed.
template <typename Base>
class HandleFile : public Base {
 public:
  HandleFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~HandleFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HandleFile(const HandleFile&) = delete;
  HandleFile& operator=(const HandleFile&) = delete;

  Status CurrentSize(uint64_t* size) const override {
    LARGE_INTEGER value;
    if (GetFileSizeEx(handle_, &value) == FALSE) return Failed("cannot stat", path_);
    *size = static_cast<uint64_t>(value.QuadPart);
    return {};
  }
  Status ReadUpTo(uint64_t offset, void* data, size_t length, size_t* got) const override {
    return ReadUpToEnd(handle_, offset, data, length, got, path_);
  }
  Status WriteAt(uint64_t offset, const void* data, size_t length) override {
    return WriteAll(handle_, offset, data, length, path_);
  }
  Status Truncate(uint64_t size) override {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts at the file pointer, so that has to be moved first. Moving it disturbs
    // nothing else, as reads and writes bring their own offsets.
    if (SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN) == FALSE ||
        SetEndOfFile(handle_) == FALSE) {
      return Failed("cannot truncate", path_);
    }
    return {};
  }
  Status Sync() override {
    if (FlushFileBuffers(handle_) == FALSE) return Failed("cannot flush", path_);
    return {};
  }

 protected:
  Status CloseHandleOnce() {
    // The member is cleared before closing, so the destructor does not close the handle a second
    // time, even after a failure.
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (handle != INVALID_HANDLE_VALUE && CloseHandle(handle) == FALSE) {
      return Failed("cannot close", path_);
    }
    return {};
  }

  HANDLE handle_;
  std::string path_;
};

class WindowsFile final : public HandleFile<PlatformFile> {
 public:
  using HandleFile::HandleFile;
  const std::string& path() const override { return path_; }
  Status CanonicalPath(std::string* path) const override {
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = 0;
    for (;;) {
      length = GetFinalPathNameByHandleW(handle_, name.data(), static_cast<DWORD>(name.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (length == 0) return Failed("cannot resolve", path_);
      // When the name fits, the result is its length without the terminator and so is below the
      // buffer's size. Otherwise it is the size needed: a result of 300 for the first buffer of
      // MAX_PATH fails this test, and the loop tries again with 301. Looping also copes with a
      // name that grows between calls.
      if (length < name.size()) break;
      name.resize(length + 1);
    }
    name.resize(length);
    // \\?\C:\... for a drive, \\?\UNC\server\... for a share.
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
      // Dropping 8 characters and putting two backslashes in front turns \\?\UNC\server\dir into
      // \\server\dir. This form has to be tested first, because it also begins with the shorter
      // prefix below.
      name = L"\\\\" + name.substr(8);
    } else if (name.rfind(L"\\\\?\\", 0) == 0) {
      // Dropping 4 characters turns \\?\C:\dir into C:\dir.
      name = name.substr(4);
    }
    *path = Utf8(name.data(), static_cast<int>(name.size()));
    return {};
  }
  Status Close() override { return CloseHandleOnce(); }
  HANDLE handle() const { return handle_; }
};

// A directory by its path: Windows makes and renames names by path.
class WindowsDirectory final : public Directory {
 public:
  // `prefix`: the directory's path up to and with its separator, or empty
  // for the current directory.
  explicit WindowsDirectory(std::string prefix) : prefix_(std::move(prefix)) {}

  // An absent file is success with a null *file, so callers must test the pointer as well as the
  // status.
  Status OpenToRead(const std::string& name, std::unique_ptr<File>* file) override {
    file->reset();
    // A link at the name is opened as itself, and refused.
    HANDLE handle = CreateFileW(Wide(prefix_ + name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      // Fetched at once, before building the path for the message can disturb it.
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return {};
      return Failed("cannot open", prefix_ + name, error);
    }
    auto opened = std::make_unique<HandleFile<File>>(handle, prefix_ + name);
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information) == FALSE) {
      return Failed("cannot stat", prefix_ + name);
    }
    // Because the link itself was opened, these are its own attributes and not its target's, so a
    // link cannot pass for the file it leads to.
    if ((information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      return Status(ErrorCode::kNotRegularFile,
                    prefix_ + name + " is a link or a directory, not a regular file; refusing it");
    }
    *file = std::move(opened);
    return {};
  }

  // A name in use is success with *taken set and *file untouched, so the caller can try another.
  // The share mode of 0 keeps everyone else out while the file is open, so it must be closed
  // before its name can be renamed or removed.
  Status CreateNew(const std::string& name, std::unique_ptr<File>* file, bool* taken) override {
    // CREATE_NEW: never through a link, never over another file.
    HANDLE handle = CreateFileW(Wide(prefix_ + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
      if (*taken) return {};
      return Failed("cannot create", prefix_ + name, error);
    }
    *taken = false;
    *file = std::make_unique<HandleFile<File>>(handle, prefix_ + name);
    return {};
  }

  Status CreateUnnamed(std::unique_ptr<File>* file) override {
    // Success with a null file tells the caller that it must create a named one instead.
    file->reset();
    return {};
  }

  Status Link(File& /*unnamed*/, const std::string& name, bool* /*taken*/) override {
    // CreateUnnamed yields no file to link, so a call is answered with an error, and *taken is not
    // set.
    return Status(ErrorCode::kIo, "cannot link an unnamed file at " + prefix_ + name);
  }

  // Without `replace`, an existing target is refused by the call itself and reported as success
  // with *taken set. With it, a target that cannot be replaced is a failure. No copying is allowed
  // in the flags, so both names must be on one volume.
  Status Rename(const std::string& from, const std::string& to, bool replace,
                bool* taken) override {
    // Written through: the rename is on disk when the call returns.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    *taken = false;
    if (MoveFileExW(Wide(prefix_ + from).c_str(), Wide(prefix_ + to).c_str(), flags) != FALSE) {
      return {};
    }
    const DWORD error = GetLastError();
    *taken = !replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS);
    if (*taken) return {};
    return Failed("cannot rename onto", prefix_ + to, error);
  }

  Status Remove(const std::string& name) override {
    if (DeleteFileW(Wide(prefix_ + name).c_str()) == FALSE) {
      const DWORD error = GetLastError();
      // A name that is already gone counts as removed, so removing twice succeeds.
      if (error != ERROR_FILE_NOT_FOUND) return Failed("cannot remove", prefix_ + name, error);
    }
    return {};
  }

  // Renames are written through; NTFS journals the names it makes and
  // removes, and a removal a power cut loses only makes the next run
  // undo and redo an edit.
  Status Sync() override { return {}; }

  // An open file is shared without FILE_SHARE_DELETE, which a rename over
  // it needs.
  bool RenamesOverOpenFiles() const override { return false; }

 private:
  std::string prefix_;
};

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The directory part of `path` with its separator (empty for none), and the
// name after it.
void SplitPath(const std::string& path, std::string* prefix, std::string* name) {
  // The colon counts as a separator for paths relative to a drive: "C:x" gives "C:" and "x", "d/x"
  // gives "d/" and "x", and "x" gives an empty prefix. Joining the two parts always gives back the
  // path.
  const size_t separator = path.find_last_of("\\/:");
  const size_t cut = separator == std::string::npos ? 0 : separator + 1;
  *prefix = path.substr(0, cut);
  *name = path.substr(cut);
}

}  // namespace

Status OpenRegularFile(const std::string& path, Access access,
                       std::unique_ptr<PlatformFile>* file) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return Status(ErrorCode::kCannotOpen, "cannot open " + path + ": " + ErrorText(GetLastError()));
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return Status(ErrorCode::kNotRegularFile, path + " is not a regular file; refusing to open it");
  }
  // Readers are let in while this runs; other writers are not.
  const DWORD desired = GENERIC_READ | (access == Access::kEdit ? GENERIC_WRITE : 0);
  HANDLE handle = CreateFileW(wide.c_str(), desired, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      return Status(ErrorCode::kBusy,
                    path + " is in use by another program; try again when it has finished");
    }
    return CannotOpen(path, error);
  }
  auto opened = std::make_unique<WindowsFile>(handle, path);
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    return Status(ErrorCode::kNotRegularFile, path + " is not a regular file; refusing to use it");
  }
  *file = std::move(opened);
  return {};
}

Status OpenDirectoryOf(const std::string& path, std::unique_ptr<Directory>* directory,
                       std::string* name) {
  // Only splits the path and touches no disk, so a missing directory shows up at the first
  // operation on it.
  std::string prefix;
  SplitPath(path, &prefix, name);
  *directory = std::make_unique<WindowsDirectory>(prefix);
  return {};
}

Status OpenReplacementDirectory(const std::string& out, const PlatformFile& /*like*/,
                                std::unique_ptr<Directory>* directory, std::string* name) {
  std::string prefix;
  SplitPath(out, &prefix, name);
  // Names are made by path here: the usual slip, an OUT in a folder not yet
  // made, would fail only at the first file made in it.
  if (!prefix.empty() && !IsDirectory(prefix)) {
    // Named without its last separator, but for a root such as C:\.
    const bool separated =
        prefix.back() != ':' && prefix.size() > 1 && prefix[prefix.size() - 2] != ':';
    const std::string folder = separated ? prefix.substr(0, prefix.size() - 1) : prefix;
    return Status(ErrorCode::kCannotOpen, "there is no directory " + folder + " to write " + out +
                                              " in; create it, then run again");
  }
  const DWORD attributes = GetFileAttributesW(Wide(out).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return Status(ErrorCode::kNotRegularFile,
                  out + " is not a regular file; refusing to replace it");
  }
  return OpenDirectoryOf(out, directory, name);
}

bool PathExists(const std::string& path) {
  // Gives a link's own attributes, so a link counts as existing even when its target does not.
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// From the process and the performance counter, which moves between calls:
// a name that is taken costs only another attempt.
std::string RandomLetters(size_t count) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // The process id is shifted into the high bits, so two processes that read the same counter
  // value still start from different states.
  auto mix = static_cast<uint64_t>(counter.QuadPart) ^
             (static_cast<uint64_t>(GetCurrentProcessId()) << 40U);
  std::string letters;
  for (size_t i = 0; i < count; ++i) {
    mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
    // Uses the top 31 bits, because the low bits of such a generator repeat after few steps. The
    // subtraction leaves out the string's terminator: a shifted value of 40 gives 40 % 36 = 4,
    // "e".
    letters += kLetters[(mix >> 33U) % (sizeof kLetters - 1)];
  }
  return letters;
}

}  // namespace affiliate::stamping::internal
