#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stamping/planning/src/return_if_error.h"
#include "stamping/src/platform_file.h"
#include "stamping/src/undo_record.h"

namespace affiliate::stamping::internal {

namespace {

Status Failed(const std::string& what, const std::string& path, DWORD error = GetLastError()) {
  return Status(ErrorCode::kIo,
                what + " " + path + " (Windows error " + std::to_string(error) + ")");
}

// Paths arrive as UTF-8 and go to the wide-character calls, so that names
// the ANSI code page cannot hold work too.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string Utf8(const wchar_t* wide, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// Missing, forbidden or misnamed: the file cannot be opened as it is. Any
// other failure is the system's.
Status CannotOpen(const std::string& path, DWORD error) {
  const bool as_it_is = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                        error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_NAME ||
                        error == ERROR_BAD_NETPATH || error == ERROR_FILENAME_EXCED_RANGE;
  return Status(as_it_is ? ErrorCode::kCannotOpen : ErrorCode::kIo,
                "cannot open " + path + " (Windows error " + std::to_string(error) + ")");
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/:");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash + (path[slash] == ':' ? 1 : 0));
}

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

constexpr DWORD kMaxChunk = 1u << 30;

Status ReadAll(HANDLE handle, uint64_t offset, void* data, size_t length, const std::string& path) {
  auto* bytes = static_cast<char*>(data);
  while (length > 0) {
    OVERLAPPED overlapped = At(offset);
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length, kMaxChunk));
    if (ReadFile(handle, bytes, chunk, &got, &overlapped) == FALSE) {
      if (GetLastError() != ERROR_HANDLE_EOF) return Failed("cannot read", path);
      got = 0;
    }
    if (got == 0)
      return Status(ErrorCode::kFileChanged, path + " ended before its bytes were read");
    bytes += got;
    offset += got;
    length -= got;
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
    if (WriteFile(handle, bytes, chunk, &put, &overlapped) == FALSE || put == 0) {
      return Failed("cannot write", path);
    }
    bytes += put;
    offset += put;
    length -= put;
  }
  return {};
}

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
  Status ReadAt(uint64_t offset, void* data, size_t length) const override {
    return ReadAll(handle_, offset, data, length, path_);
  }
  Status WriteAt(uint64_t offset, const void* data, size_t length) override {
    return WriteAll(handle_, offset, data, length, path_);
  }
  Status Truncate(uint64_t size) override {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(size);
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
      if (length < name.size()) break;
      name.resize(length + 1);
    }
    name.resize(length);
    // \\?\C:\... for a drive, \\?\UNC\server\... for a share.
    if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
      name = L"\\\\" + name.substr(8);
    } else if (name.rfind(L"\\\\?\\", 0) == 0) {
      name = name.substr(4);
    }
    *path = Utf8(name.data(), static_cast<int>(name.size()));
    return {};
  }
  Status Close() override { return CloseHandleOnce(); }
  HANDLE handle() const { return handle_; }
};

class WindowsUndoRecord final : public UndoRecordStore {
 public:
  explicit WindowsUndoRecord(std::string path) : path_(std::move(path)) {}

  Status Load(std::optional<Bytes>* record) override {
    record->reset();
    // A link at the record's place is opened as itself, and refused.
    HANDLE handle = CreateFileW(Wide(path_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return {};
      return Failed("cannot open the undo record", path_, error);
    }
    HandleFile<File> file(handle, path_);
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information) == FALSE) {
      return Failed("cannot stat", path_);
    }
    if ((information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      return Status(ErrorCode::kNotRegularFile,
                    path_ + " is a link or a directory, not an undo record; it was left alone");
    }
    uint64_t size = 0;
    AFFILIATE_RETURN_IF_ERROR(file.CurrentSize(&size));
    if (size > kMaxUndoRecordLength) {
      return Status(ErrorCode::kUndoRecordMismatch,
                    path_ + " is too large for an undo record of this tool; it was left alone");
    }
    Bytes bytes(static_cast<size_t>(size));
    AFFILIATE_RETURN_IF_ERROR(file.ReadAt(0, bytes.data(), bytes.size()));
    *record = std::move(bytes);
    return {};
  }

  Status Save(const Bytes& record) override {
    // CREATE_NEW: never through a link, never over another file.
    HANDLE handle = CreateFileW(Wide(path_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Failed("cannot create the undo record", path_);
    HandleFile<File> file(handle, path_);
    AFFILIATE_RETURN_IF_ERROR(file.WriteAt(0, record.data(), record.size()));
    return file.Sync();
  }

  Status Remove() override {
    if (DeleteFileW(Wide(path_).c_str()) == FALSE && GetLastError() != ERROR_FILE_NOT_FOUND) {
      return Failed("cannot remove the undo record", path_);
    }
    return {};
  }

 private:
  std::string path_;
};

// A clearly named file beside OUT, renamed over it when complete.
class WindowsReplacement final : public HandleFile<Replacement> {
 public:
  WindowsReplacement(HANDLE handle, std::string out, std::string path)
      : HandleFile(handle, std::move(path)), out_(std::move(out)) {}
  ~WindowsReplacement() override {
    if (!committed_) {
      static_cast<void>(CloseHandleOnce());
      DeleteFileW(Wide(path_).c_str());
    }
  }
  WindowsReplacement(const WindowsReplacement&) = delete;
  WindowsReplacement& operator=(const WindowsReplacement&) = delete;

  Status CopyFrom(const PlatformFile& source, uint64_t length) override {
    const auto& file = static_cast<const WindowsFile&>(source);
    std::vector<char> buffer(1 << 20);
    for (uint64_t at = 0; at < length;) {
      const auto chunk = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - at));
      AFFILIATE_RETURN_IF_ERROR(ReadAll(file.handle(), at, buffer.data(), chunk, file.path()));
      AFFILIATE_RETURN_IF_ERROR(WriteAll(handle_, at, buffer.data(), chunk, out_));
      at += chunk;
    }
    return {};
  }

  Status Commit(PlatformFile& original) override {
    AFFILIATE_RETURN_IF_ERROR(Sync());
    // Closed first, so that OUT may even name the original.
    AFFILIATE_RETURN_IF_ERROR(original.Close());
    AFFILIATE_RETURN_IF_ERROR(CloseHandleOnce());
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(Wide(path_).c_str(), Wide(out_).c_str(), flags) == FALSE) {
      return Failed("cannot rename onto", out_);
    }
    committed_ = true;
    return {};
  }

 private:
  std::string out_;
  bool committed_ = false;
};

}  // namespace

Status OpenRegularFile(const std::string& path, Access access,
                       std::unique_ptr<PlatformFile>* file) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return Status(ErrorCode::kCannotOpen, "cannot open " + path + " (Windows error " +
                                              std::to_string(GetLastError()) + ")");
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

std::unique_ptr<UndoRecordStore> UndoRecordAt(const std::string& path) {
  return std::make_unique<WindowsUndoRecord>(path);
}

bool PathExists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Status CreateReplacement(const std::string& out, const PlatformFile& /*like*/,
                         std::unique_ptr<Replacement>* replacement) {
  const DWORD attributes = GetFileAttributesW(Wide(out).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return Status(ErrorCode::kNotRegularFile,
                  out + " is not a regular file; refusing to replace it");
  }
  const std::string directory = DirectoryOf(out);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string path = out + ".affiliate-stamp-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(attempt);
    HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      *replacement = std::make_unique<WindowsReplacement>(handle, out, path);
      return {};
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return Failed("cannot create a file beside", out);
  }
  return Status(ErrorCode::kIo, "cannot find a free temporary name in " + directory);
}

}  // namespace affiliate::stamping::internal
