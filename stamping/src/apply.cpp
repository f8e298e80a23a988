#include "affiliate/stamping/apply.h"

#include <algorithm>

#include "stamping/planning/src/return_if_error.h"
#include "stamping/src/undo_record.h"

namespace affiliate::stamping {

namespace {

// Which of its two versions a file holds in the ranges an edit changes.
enum class Holds {
  kOld,
  kNew,
  kBetween,  // every byte old, new, or zero where the file was extended
  kNeither,  // something else changed the file
};

bool ByteFits(uint8_t byte, const Bytes& old_bytes, const Bytes& new_bytes, size_t i) {
  return (i < old_bytes.size() && byte == old_bytes[i]) ||
         (i < new_bytes.size() && byte == new_bytes[i]) || byte == 0;
}

Status WhatFileHolds(const File& file, const Plan& plan, Holds* holds) {
  uint64_t size = 0;
  AFFILIATE_RETURN_IF_ERROR(file.CurrentSize(&size));
  if (size < plan.keep || size > std::max(plan.original_size, plan.new_size)) {
    *holds = Holds::kNeither;
    return {};
  }
  Bytes tail;
  AFFILIATE_RETURN_IF_ERROR(ReadBytes(FileByteSource(file, size), plan.keep,
                                      static_cast<size_t>(size - plan.keep), &tail));
  bool old_bytes = size == plan.original_size && tail == plan.original_tail;
  bool new_bytes = size == plan.new_size && tail == plan.tail;
  bool between = true;
  for (size_t i = 0; i < tail.size(); ++i) {
    between = between && ByteFits(tail[i], plan.original_tail, plan.tail, i);
  }
  for (const Patch& patch : plan.patches) {
    Bytes now;
    AFFILIATE_RETURN_IF_ERROR(
        ReadBytes(FileByteSource(file, size), patch.offset, patch.bytes.size(), &now));
    old_bytes = old_bytes && now == patch.original;
    new_bytes = new_bytes && now == patch.bytes;
    for (size_t i = 0; i < now.size(); ++i) {
      between = between && (now[i] == patch.original[i] || now[i] == patch.bytes[i]);
    }
  }
  *holds = old_bytes   ? Holds::kOld
           : new_bytes ? Holds::kNew
           : between   ? Holds::kBetween
                       : Holds::kNeither;
  return {};
}

// Gives the file one of its two versions in steps that each end in a flush
// where the next one relies on it, so that whatever a power cut keeps of the
// writes since the last flush (any of each sector's versions, any of the
// sizes), the file ends in no stamp but that version's:
//   1. its last byte is zeroed and flushed: no marker ends the file;
//   2. the rest after `keep` is zeroed, and flushed when the file is to be
//      cut: the bytes a shorter file would end in are zero first;
//   3. it is cut or extended with zeros to the new length, flushed when it
//      grows: the tail written next lies inside the file on disk;
//   4. the tail but its last byte is written and flushed: the file still
//      ends in a zero, and every byte of the stamp but that one is down;
//   5. the last byte and the header patches are written and flushed.
Status WriteVersion(File& file, const Plan& plan, bool new_version) {
  const Bytes& tail = new_version ? plan.tail : plan.original_tail;
  uint64_t size = 0;
  AFFILIATE_RETURN_IF_ERROR(file.CurrentSize(&size));
  const uint64_t target = plan.keep + tail.size();
  if (size > plan.keep) {
    static constexpr uint8_t kZero = 0;
    AFFILIATE_RETURN_IF_ERROR(file.WriteAt(size - 1, &kZero, 1));
    AFFILIATE_RETURN_IF_ERROR(file.Sync());
    if (size - 1 > plan.keep) {
      const Bytes zeros(static_cast<size_t>(size - 1 - plan.keep), 0);
      AFFILIATE_RETURN_IF_ERROR(file.WriteAt(plan.keep, zeros.data(), zeros.size()));
      if (target < size) AFFILIATE_RETURN_IF_ERROR(file.Sync());
    }
  }
  if (size != target) AFFILIATE_RETURN_IF_ERROR(file.Truncate(target));
  if (size < target) AFFILIATE_RETURN_IF_ERROR(file.Sync());
  if (!tail.empty()) {
    AFFILIATE_RETURN_IF_ERROR(file.WriteAt(plan.keep, tail.data(), tail.size() - 1));
    AFFILIATE_RETURN_IF_ERROR(file.Sync());
    AFFILIATE_RETURN_IF_ERROR(file.WriteAt(target - 1, &tail.back(), 1));
  }
  for (const Patch& patch : plan.patches) {
    const Bytes& bytes = new_version ? patch.bytes : patch.original;
    AFFILIATE_RETURN_IF_ERROR(file.WriteAt(patch.offset, bytes.data(), bytes.size()));
  }
  return file.Sync();
}

std::string StateAfterFailedUndo(const Plan& plan) {
  return plan.patches.empty()
             ? "the file may be left without a stamp"
             : "the file may be left part-way, with a signature that does not verify";
}

}  // namespace

bool RefusesEdits(UndoRecordState state) {
  return state == UndoRecordState::kDamaged || state == UndoRecordState::kForeign ||
         state == UndoRecordState::kMismatch;
}

Status ExamineUndoRecord(const File& file, const std::optional<Bytes>& record,
                         UndoRecordState* state, Plan* plan) {
  *state = UndoRecordState::kNone;
  if (!record) return {};
  switch (internal::DecodeUndoRecord(*record, plan)) {
    case internal::RecordReading::kPlan:
      break;
    case internal::RecordReading::kIncomplete:
      // Cut short while it was saved in place, as earlier versions did:
      // its edit had not begun.
      *state = UndoRecordState::kNeverBegan;
      return {};
    case internal::RecordReading::kDamaged:
      *state = UndoRecordState::kDamaged;
      return {};
    case internal::RecordReading::kForeign:
      *state = UndoRecordState::kForeign;
      return {};
  }
  Holds holds = Holds::kNeither;
  AFFILIATE_RETURN_IF_ERROR(WhatFileHolds(file, *plan, &holds));
  *state = holds == Holds::kNeither ? UndoRecordState::kMismatch : UndoRecordState::kUnfinished;
  return {};
}

Status RecoverInterruptedEdit(File& file, UndoRecordStore& store, Recovery* recovery) {
  *recovery = Recovery::kNone;
  std::optional<Bytes> record;
  AFFILIATE_RETURN_IF_ERROR(store.Load(&record));
  UndoRecordState state = UndoRecordState::kNone;
  Plan plan;
  AFFILIATE_RETURN_IF_ERROR(ExamineUndoRecord(file, record, &state, &plan));
  switch (state) {
    case UndoRecordState::kNone:
      return {};
    case UndoRecordState::kNeverBegan:
      AFFILIATE_RETURN_IF_ERROR(store.Remove());
      *recovery = Recovery::kDiscarded;
      return {};
    case UndoRecordState::kDamaged:
      return Status(ErrorCode::kUndoRecordDamaged,
                    "the undo record of an interrupted edit is damaged (it has its full length, "
                    "but its checksum or its fields are wrong); it and the file were left "
                    "alone. If the file is as it should be (show it, and verify its signature), "
                    "remove the record; otherwise restore the file from a copy, then remove it");
    case UndoRecordState::kForeign:
      return Status(ErrorCode::kUndoRecordMismatch,
                    "where its undo record belongs lies a file this version of the tool did not "
                    "write; it and the file were left alone: move that file away");
    case UndoRecordState::kMismatch:
      return Status(ErrorCode::kUndoRecordMismatch,
                    "the file holds neither the bytes its undo record puts back nor the ones "
                    "the interrupted edit wrote: it was changed since; neither was touched. If "
                    "the file is as it should be, remove the record");
    case UndoRecordState::kUnfinished:
      break;
  }
  // The old bytes are written and flushed even when the file seems to hold
  // them: what it seems to hold is the cache, which a failed flush or a
  // power cut does not keep. And an edit that got all of its bytes down is
  // undone too: the run that made it did not report success, and running
  // its command again then does and says exactly what a clean run says.
  const Status restored = WriteVersion(file, plan, false);
  if (!restored.ok()) {
    return Status(ErrorCode::kUndoFailed,
                  "cannot finish undoing an interrupted edit (" + restored.message() + "); " +
                      StateAfterFailedUndo(plan) + ", and its undo record is kept");
  }
  *recovery = Recovery::kRestoredOld;
  return store.Remove();
}

Status ApplyInPlace(const Plan& plan, File& file, UndoRecordStore& store) {
  if (!plan.changes_file()) return {};
  Holds holds = Holds::kNeither;
  AFFILIATE_RETURN_IF_ERROR(WhatFileHolds(file, plan, &holds));
  if (holds != Holds::kOld) {
    return Status(ErrorCode::kFileChanged,
                  "the file changed after it was read; nothing was written");
  }
  // A failed save leaves no record of its own, and what is at the record's
  // name then may be another program's: it is not removed.
  const Status saved = store.Save(internal::EncodeUndoRecord(plan));
  if (!saved.ok()) return Status(saved.code(), saved.message() + "; nothing was written");
  // Another program may have written since; what it wrote is not cut.
  uint64_t size = 0;
  Status status = file.CurrentSize(&size);
  if (status.ok() && size != plan.original_size) {
    status = Status(ErrorCode::kFileChanged,
                    "another program changed the file's size while it was stamped");
  }
  if (!status.ok()) {
    static_cast<void>(store.Remove());
    return Status(status.code(), status.message() + "; nothing was written");
  }

  const Status written = WriteVersion(file, plan, true);
  if (!written.ok()) {
    const Status restored = WriteVersion(file, plan, false);
    if (!restored.ok()) {
      return Status(ErrorCode::kUndoFailed,
                    written.message() + "; putting the old bytes back failed too (" +
                        restored.message() + "): " + StateAfterFailedUndo(plan) +
                        ", and its undo record is kept for the next run to restore it");
    }
    static_cast<void>(store.Remove());
    return Status(written.code(), written.message() + "; the file is unchanged");
  }
  AFFILIATE_RETURN_IF_ERROR(file.CurrentSize(&size));
  if (size != plan.new_size) {
    static_cast<void>(store.Remove());
    return Status(ErrorCode::kFileChanged,
                  "another program wrote to the file while it was stamped: it has " +
                      std::to_string(size) + " bytes, not the " + std::to_string(plan.new_size) +
                      " of the stamped file, and may not end with the new stamp");
  }
  const Status removed = store.Remove();
  if (!removed.ok()) {
    return Status(removed.code(), "the file holds its new bytes, but: " + removed.message() +
                                      "; while the record is there, the next run undoes this "
                                      "edit before its own");
  }
  return {};
}

Status CompleteCopy(const Plan& plan, File& copy) {
  AFFILIATE_RETURN_IF_ERROR(copy.WriteAt(plan.keep, plan.tail.data(), plan.tail.size()));
  for (const Patch& patch : plan.patches) {
    AFFILIATE_RETURN_IF_ERROR(copy.WriteAt(patch.offset, patch.bytes.data(), patch.bytes.size()));
  }
  AFFILIATE_RETURN_IF_ERROR(copy.Sync());
  uint64_t size = 0;
  AFFILIATE_RETURN_IF_ERROR(copy.CurrentSize(&size));
  if (size != plan.new_size) {
    return Status(ErrorCode::kFileChanged, "the copy has " + std::to_string(size) + " bytes, not " +
                                               std::to_string(plan.new_size));
  }
  return {};
}

}  // namespace affiliate::stamping
