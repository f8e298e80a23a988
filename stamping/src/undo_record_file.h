// An undo record kept as a file in a directory, so that no power cut can
// leave it torn under its name: it is written under a temporary name,
// flushed, renamed into place and the directory flushed, all before the
// edit it guards changes a byte.
#ifndef STAMPING_SRC_UNDO_RECORD_FILE_H_
#define STAMPING_SRC_UNDO_RECORD_FILE_H_

#include <optional>
#include <string>

#include "affiliate/stamping/file.h"

namespace affiliate::stamping::internal {

// The name a record has while it is saved.
std::string TemporaryRecordName(const std::string& record_name);

// Reads the record at `name`, changing nothing: nothing in `record` when
// there is none. Refuses a file too large to be one of ours
// (kUndoRecordMismatch) and anything but a regular file (kNotRegularFile).
Status ReadUndoRecord(Directory& directory, const std::string& name, std::optional<Bytes>* record);

class UndoRecordFile final : public UndoRecordStore {
 public:
  UndoRecordFile(Directory& directory, std::string name)
      : directory_(directory), name_(std::move(name)) {}

  // Also removes a record left half-saved under its temporary name (the
  // edit it was for never began), and flushes the name of one it finds.
  Status Load(std::optional<Bytes>* record) override;
  Status Save(const Bytes& record) override;
  Status Remove() override;

 private:
  Directory& directory_;
  std::string name_;
};

}  // namespace affiliate::stamping::internal

#endif  // STAMPING_SRC_UNDO_RECORD_FILE_H_
