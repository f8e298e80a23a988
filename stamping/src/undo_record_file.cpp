#include "stamping/src/undo_record_file.h"

#include "stamping/planning/src/return_if_error.h"
#include "stamping/src/undo_record.h"

namespace affiliate::stamping::internal {

std::string TemporaryRecordName(const std::string& record_name) { return record_name + ".partial"; }

Status ReadUndoRecord(Directory& directory, const std::string& name, std::optional<Bytes>* record) {
  record->reset();
  std::unique_ptr<File> file;
  AFFILIATE_RETURN_IF_ERROR(directory.OpenToRead(name, &file));
  if (!file) return {};
  uint64_t size = 0;
  AFFILIATE_RETURN_IF_ERROR(file->CurrentSize(&size));
  if (size > kMaxUndoRecordLength) {
    return Status(ErrorCode::kUndoRecordMismatch,
                  name + " is too large for an undo record of this tool; it was left alone");
  }
  Bytes bytes(static_cast<size_t>(size));
  AFFILIATE_RETURN_IF_ERROR(file->ReadAt(0, bytes.data(), bytes.size()));
  AFFILIATE_RETURN_IF_ERROR(CheckEndsAt(*file, size));
  *record = std::move(bytes);
  return {};
}

Status UndoRecordFile::Load(std::optional<Bytes>* record) {
  record->reset();
  AFFILIATE_RETURN_IF_ERROR(directory_.Remove(TemporaryRecordName(name_)));
  std::optional<Bytes> found;
  AFFILIATE_RETURN_IF_ERROR(ReadUndoRecord(directory_, name_, &found));
  if (!found) return {};
  // A run killed between the rename and the directory's flush leaves the
  // name in the cache alone: it goes to disk before the file is changed on
  // the record's word.
  AFFILIATE_RETURN_IF_ERROR(directory_.Sync());
  *record = std::move(found);
  return {};
}

Status UndoRecordFile::Save(const Bytes& record) {
  const std::string temporary = TemporaryRecordName(name_);
  AFFILIATE_RETURN_IF_ERROR(directory_.Remove(temporary));
  std::unique_ptr<File> file;
  bool taken = false;
  AFFILIATE_RETURN_IF_ERROR(directory_.CreateNew(temporary, &file, &taken));
  if (taken) {
    return Status(ErrorCode::kIo, "another program made " + temporary + " while it was removed");
  }
  Status status = file->WriteAt(0, record.data(), record.size());
  if (status.ok()) status = file->Sync();
  file.reset();
  // Never over a file that appeared at the record's place meanwhile.
  if (status.ok()) status = directory_.Rename(temporary, name_, false, &taken);
  if (status.ok() && taken) {
    status =
        Status(ErrorCode::kIo, "another program made " + name_ + " while the record was saved");
  }
  if (!status.ok()) {
    static_cast<void>(directory_.Remove(temporary));
    return status;
  }
  status = directory_.Sync();
  // Under its name, but perhaps not on disk: taken back, as the edit it was
  // for does not begin.
  if (!status.ok()) static_cast<void>(Remove());
  return status;
}

Status UndoRecordFile::Remove() {
  AFFILIATE_RETURN_IF_ERROR(directory_.Remove(name_));
  return directory_.Sync();
}

}  // namespace affiliate::stamping::internal
