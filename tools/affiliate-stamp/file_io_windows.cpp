/*
 * Does file work over Win32 handles, putting GetLastError into the text of a Status. A null
 * handle_ means that nothing is open; Open stores a handle, and Close or the destructor gives it
 * back. Reads and writes carry their own offset, so they do not depend on the file position that
 * Truncate moves. A replacement is built under a temporary name in the destination's directory and
 * then moved over it.
 */
#include <windows.h>

#include <vector>

#include "tools/affiliate-stamp/file_io.h"

namespace affiliate::stamp_tool {

namespace {

// Must run before another call changes the last-error value.
Status Failed(const std::string& what, const std::string& path) {
  return Status::Error(what + " " + path + " (Windows error " + std::to_string(GetLastError()) +
                       ")");
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/:");
  if (slash == std::string::npos) return ".";
  // A drive's colon belongs to the directory, a slash after a name does not: "C:a.exe" gives "C:",
  // "dir\a.exe" gives "dir".
  return path.substr(0, slash + (path[slash] == ':' ? 1 : 0));
}

// Splits the offset into its two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

}  // namespace

RandomAccessFile::~RandomAccessFile() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

Status RandomAccessFile::Open(const std::string& path, bool writable) {
  path_ = path;
  // While the file is open here, others may open it for reading but not for writing or deleting.
  HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_READ | (writable ? GENERIC_WRITE : 0), FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Failed("cannot open", path);
  // Stored only after the test, since a failed CreateFileA returns INVALID_HANDLE_VALUE and not
  // the null that stands for closed.
  handle_ = handle;
  if (GetFileType(handle) != FILE_TYPE_DISK) return Status::Error(path + " is not a regular file");
  return {};
}

Status RandomAccessFile::Size(uint64_t* size) const {
  LARGE_INTEGER value;
  if (GetFileSizeEx(handle_, &value) == FALSE) return Failed("cannot stat", path_);
  *size = static_cast<uint64_t>(value.QuadPart);
  return {};
}

Status RandomAccessFile::ReadAt(uint64_t offset, void* data, size_t length) const {
  auto* bytes = static_cast<char*>(data);
  while (length > 0) {
    OVERLAPPED overlapped = At(offset);
    DWORD got = 0;
    // ReadFile counts in a DWORD, so longer reads go in pieces of at most 1 GiB.
    const DWORD chunk = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
    if (ReadFile(handle_, bytes, chunk, &got, &overlapped) == FALSE)
      return Failed("cannot read", path_);
    if (got == 0) return Status::Error("unexpected end of " + path_);
    bytes += got;
    offset += got;
    length -= got;
  }
  return {};
}

Status RandomAccessFile::WriteAt(uint64_t offset, const void* data, size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    OVERLAPPED overlapped = At(offset);
    DWORD put = 0;
    const DWORD chunk = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
    if (WriteFile(handle_, bytes, chunk, &put, &overlapped) == FALSE || put == 0) {
      return Failed("cannot write", path_);
    }
    bytes += put;
    offset += put;
    length -= put;
  }
  return {};
}

Status RandomAccessFile::Truncate(uint64_t size) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts or extends the file at its current position, so the position has to be moved
  // first.
  if (SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN) == FALSE ||
      SetEndOfFile(handle_) == FALSE) {
    return Failed("cannot truncate", path_);
  }
  return {};
}

Status RandomAccessFile::Sync() {
  if (FlushFileBuffers(handle_) == FALSE) return Failed("cannot flush", path_);
  return {};
}

Status RandomAccessFile::Close() {
  HANDLE handle = handle_;
  // Cleared first, so that the handle is never closed twice.
  handle_ = nullptr;
  if (handle != nullptr && CloseHandle(handle) == FALSE) return Failed("cannot close", path_);
  return {};
}

Status CopyToTemporaryBeside(const std::string& source, const std::string& destination,
                             std::string* temporary) {
  char name[MAX_PATH];
  // With 0 as its number, GetTempFileNameA also creates the file it names, which is why CopyFileA
  // below is told to overwrite.
  if (GetTempFileNameA(DirectoryOf(destination).c_str(), "afs", 0, name) == 0) {
    return Failed("cannot create a temporary file beside", destination);
  }
  if (CopyFileA(source.c_str(), name, FALSE) == FALSE) {
    // Built before DeleteFileA, which could replace the last error.
    Status status = Failed("cannot copy", source);
    DeleteFileA(name);
    return status;
  }
  *temporary = name;
  return {};
}

Status RenameOnto(const std::string& from, const std::string& to) {
  // Write-through makes the call wait until the move is on disk. Copying is not allowed, so a move
  // to another volume fails.
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExA(from.c_str(), to.c_str(), flags) == FALSE) {
    return Failed("cannot rename onto", to);
  }
  return {};
}

void RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }

}  // namespace affiliate::stamp_tool
