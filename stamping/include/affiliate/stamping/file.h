// The few file operations that applying a plan needs. The platform's files
// implement them, and so do the faulty files of the tests.
#ifndef AFFILIATE_STAMPING_FILE_H_
#define AFFILIATE_STAMPING_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "affiliate/stamping/byte_source.h"
#include "affiliate/stamping/bytes.h"
#include "affiliate/stamping/status.h"

namespace affiliate::stamping {

// One open regular file.
class File {
 public:
  virtual ~File() = default;
  // The size it has now, which another program may have changed.
  virtual Status CurrentSize(uint64_t* size) const = 0;
  // Reads exactly `length` bytes at `offset`, or fails.
  virtual Status ReadAt(uint64_t offset, void* data, size_t length) const = 0;
  virtual Status WriteAt(uint64_t offset, const void* data, size_t length) = 0;
  virtual Status Truncate(uint64_t size) = 0;
  // Returns once the file's data and size are on disk.
  virtual Status Sync() = 0;
};

// A file's bytes as a source of the size `size`, the one it had when it was
// parsed.
class FileByteSource final : public ByteSource {
 public:
  FileByteSource(const File& file, uint64_t size) : file_(file), size_(size) {}
  uint64_t Size() const override { return size_; }
  Status ReadAt(uint64_t offset, void* data, size_t length) const override {
    return file_.ReadAt(offset, data, length);
  }

 private:
  const File& file_;
  uint64_t size_;
};

// Where an in-place edit keeps its undo record while it runs: a small file
// beside the one it edits.
class UndoRecordStore {
 public:
  virtual ~UndoRecordStore() = default;
  // Nothing in `record` when there is none.
  virtual Status Load(std::optional<Bytes>* record) = 0;
  // Returns once the record is on disk.
  virtual Status Save(const Bytes& record) = 0;
  virtual Status Remove() = 0;
};

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_FILE_H_
