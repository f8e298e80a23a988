/*
 * Opens a regular file for reading and presents it as a ByteSource that owns it. The file, and the
 * lock with it, is held until the source is destroyed.
 */
#include "affiliate/stamping/file_source.h"

#include <utility>

#include "stamping/planning/src/return_if_error.h"
#include "stamping/src/platform_file.h"

namespace affiliate::stamping {

namespace {

// Owns the open file, and with it the shared lock that keeps editors out.
class OpenFileByteSource final : public ByteSource {
 public:
  OpenFileByteSource(std::unique_ptr<internal::PlatformFile> file, uint64_t size)
      : file_(std::move(file)), size_(size) {}
  // The size at opening, not the current one. Should the file become shorter, Size stays as it was
  // and ReadAt fails with kFileChanged.
  uint64_t Size() const override { return size_; }
  Status ReadAt(uint64_t offset, void* data, size_t length) const override {
    return file_->ReadAt(offset, data, length);
  }

 private:
  std::unique_ptr<internal::PlatformFile> file_;
  uint64_t size_;
};

}  // namespace

Status OpenFileSource(const std::string& path, std::unique_ptr<ByteSource>* source) {
  std::unique_ptr<internal::PlatformFile> file;
  AFFILIATE_RETURN_IF_ERROR(internal::OpenRegularFile(path, internal::Access::kRead, &file));
  uint64_t size = 0;
  // Taken once the file is open and locked, so an edit that respects the lock cannot change it
  // afterwards.
  AFFILIATE_RETURN_IF_ERROR(file->CurrentSize(&size));
  *source = std::make_unique<OpenFileByteSource>(std::move(file), size);
  return {};
}

}  // namespace affiliate::stamping
