// The few file and directory operations that applying a plan needs. The
// platform's files and directories implement them, and so do the faulty
// files and the model disk of the tests.
#ifndef AFFILIATE_STAMPING_FILE_H_
#define AFFILIATE_STAMPING_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
  // Reads up to `length` bytes at `offset`; `got` is less only where the
  // file ends.
  virtual Status ReadUpTo(uint64_t offset, void* data, size_t length, size_t* got) const = 0;
  virtual Status WriteAt(uint64_t offset, const void* data, size_t length) = 0;
  virtual Status Truncate(uint64_t size) = 0;
  // Returns once the file's data and size are on disk.
  virtual Status Sync() = 0;
  // Copies the first `length` bytes of `source` to the same offsets of this
  // file: through a buffer here, in the kernel where a platform can.
  virtual Status CopyFrom(const File& source, uint64_t length);

  // Reads exactly `length` bytes at `offset`, or fails (kFileChanged when
  // the file ends before them).
  Status ReadAt(uint64_t offset, void* data, size_t length) const;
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

// Succeeds when the file's bytes end exactly at `size`, the size it was read
// with: kFileChanged when its size changed since, kNotRegularFile when more
// bytes follow although its size is the same (a pseudo-file, whose size is
// not its length).
Status CheckEndsAt(const File& file, uint64_t size);

// The directory that holds the file an edit changes, for the names the edit
// makes beside it: its undo record, and a copy until it replaces OUT. Names
// are plain names in it. A name change is on disk only after Sync().
class Directory {
 public:
  virtual ~Directory() = default;
  // Opens an existing regular file for reading; nothing in `file` when there
  // is none. Something else at the name (a symbolic link included) is
  // refused with kNotRegularFile.
  virtual Status OpenToRead(const std::string& name, std::unique_ptr<File>* file) = 0;
  // A new file, never through a link; `taken` when the name is.
  virtual Status CreateNew(const std::string& name, std::unique_ptr<File>* file, bool* taken) = 0;
  // A new file without a name; nothing in `file` where the system has none.
  virtual Status CreateUnnamed(std::unique_ptr<File>* file) = 0;
  // Gives a file from CreateUnnamed the name `name`; `taken` when it is.
  virtual Status Link(File& unnamed, const std::string& name, bool* taken) = 0;
  // Renames `from` to `to`, replacing it when `replace`; otherwise `taken`
  // when `to` exists. Files must be closed first.
  virtual Status Rename(const std::string& from, const std::string& to, bool replace,
                        bool* taken) = 0;
  // Succeeds when there is no such name.
  virtual Status Remove(const std::string& name) = 0;
  // Returns once the names made, changed and removed are on disk.
  virtual Status Sync() = 0;
  // False where a file that is open elsewhere cannot be renamed over.
  virtual bool RenamesOverOpenFiles() const = 0;
};

// Where an in-place edit keeps its undo record while it runs: a small file
// beside the one it edits.
class UndoRecordStore {
 public:
  virtual ~UndoRecordStore() = default;
  // Nothing in `record` when there is none.
  virtual Status Load(std::optional<Bytes>* record) = 0;
  // Returns once the record is on disk, whole, under its name. A failure
  // leaves no record of this save under the name, and never replaces or
  // removes a file another program put there.
  virtual Status Save(const Bytes& record) = 0;
  // Returns once the record is gone from the disk.
  virtual Status Remove() = 0;
};

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_FILE_H_
