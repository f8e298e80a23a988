#include "stamping/src/pending_edit.h"

#include <memory>
#include <optional>

#include "stamping/planning/src/return_if_error.h"
#include "stamping/src/platform_file.h"
#include "stamping/src/undo_record_file.h"

namespace affiliate::stamping::internal {

Status FindPendingEdit(const File& file, const std::string& record, UndoRecordState* state) {
  *state = UndoRecordState::kNone;
  // Most files have none; their directory need not even be readable.
  if (!PathExists(record)) return {};
  std::unique_ptr<Directory> directory;
  std::string name;
  AFFILIATE_RETURN_IF_ERROR(OpenDirectoryOf(record, &directory, &name));
  std::optional<Bytes> bytes;
  Status read = ReadUndoRecord(*directory, name, &bytes);
  if (!read.ok()) {
    const bool foreign =
        read.code() == ErrorCode::kNotRegularFile || read.code() == ErrorCode::kUndoRecordMismatch;
    if (!foreign) return read;
    *state = UndoRecordState::kForeign;
    return {};
  }
  Plan plan;
  return ExamineUndoRecord(file, bytes, state, &plan);
}

Status RefusePendingEdit(const File& file, const std::string& record) {
  UndoRecordState state = UndoRecordState::kNone;
  AFFILIATE_RETURN_IF_ERROR(FindPendingEdit(file, record, &state));
  if (state == UndoRecordState::kNone) return {};
  if (RefusesEdits(state)) return UndoRecordRefusal(state, record);
  return Status(ErrorCode::kInterruptedEdit,
                "an edit of it was interrupted (undo record " + record +
                    "); run 'set' or 'clear' on it in place to finish that first");
}

Status UndoRecordRefusal(UndoRecordState state, const std::string& record) {
  const std::string restore_or_remove =
      "if the file is as it should be (check it with 'show', "
      "and verify its signature), remove " +
      record +
      "; otherwise restore the file from a copy, "
      "then remove " +
      record;
  switch (state) {
    case UndoRecordState::kDamaged:
      return Status(ErrorCode::kUndoRecordDamaged,
                    "its undo record is damaged (it has its full length, but its checksum or "
                    "its fields are wrong), so 'set' and 'clear' leave the file and the record "
                    "alone: " +
                        restore_or_remove);
    case UndoRecordState::kForeign:
      return Status(ErrorCode::kUndoRecordMismatch,
                    record +
                        ", where its undo record belongs, is not a record this version of "
                        "affiliate-stamp wrote, so 'set' and 'clear' leave the file and it alone: "
                        "move it elsewhere, or remove it, to edit the file");
    case UndoRecordState::kMismatch:
      return Status(ErrorCode::kUndoRecordMismatch,
                    "its undo record no longer fits it (the file holds neither the bytes the "
                    "record puts back nor the ones the interrupted edit wrote: it was changed or "
                    "replaced since), so 'set' and 'clear' leave the file and the record alone: " +
                        restore_or_remove);
    case UndoRecordState::kNone:
    case UndoRecordState::kUnfinished:
    case UndoRecordState::kNeverBegan:
      break;
  }
  return {};
}

}  // namespace affiliate::stamping::internal
