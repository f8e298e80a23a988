// Applying a plan so that a failure, a crash or a power cut at any point
// leaves the file with its old bytes or its new ones, or with an undo record
// from which the next run restores exactly what a clean run gives.
//
// In place, the edit is guarded by an undo record, on disk before the first
// byte changes and removed after the file is flushed:
//   1. save the record (the old and the new bytes of every changed range);
//   2. zero the old stamp from its last byte on, cut or extend the file to
//      its new length, write the new tail but its last byte, then that byte
//      and the header patches, flushing between the steps (apply.cpp says
//      which), so that the file never ends in a stamp but the old or the new;
//   3. remove the record.
// A run that finds a record writes the old bytes back and flushes them
// before it does its own work: running the interrupted command again
// finishes it.
#ifndef AFFILIATE_STAMPING_APPLY_H_
#define AFFILIATE_STAMPING_APPLY_H_

#include <optional>

#include "affiliate/stamping/byte_source.h"
#include "affiliate/stamping/file.h"
#include "affiliate/stamping/plan.h"
#include "affiliate/stamping/status.h"

namespace affiliate::stamping {

enum class Recovery {
  kNone,         // there was no undo record
  kDiscarded,    // a record whose edit never began (it was not complete)
  kRestoredOld,  // the file got its old bytes back
};

// What an undo record found beside a file means for the next edit of it.
enum class UndoRecordState {
  kNone,        // there is none
  kUnfinished,  // it fits the file: the next edit puts the old bytes back first
  kNeverBegan,  // an earlier version's record cut short while it was saved: the next edit
                // drops it
  kDamaged,     // full length, but its checksum or its fields are wrong: edits are refused
  kForeign,     // not a record of ours (or no regular file) at the record's place: refused
  kMismatch,    // the file holds neither its old nor its new bytes: refused
};

// True for the states in which edits are refused until a person acts.
bool RefusesEdits(UndoRecordState state);

// What `record` (nothing: there is none) means for `file`, touching
// neither; `plan` gets the interrupted edit when it is kUnfinished.
Status ExamineUndoRecord(const File& file, const std::optional<Bytes>& record,
                         UndoRecordState* state, Plan* plan);

// Looks for an undo record, writes back and flushes the old bytes of the
// ranges its edit changed, then removes it. Touching nothing, fails with
// kUndoRecordMismatch when the file holds neither the old nor the new bytes
// the record names (it was replaced since) or the record is no record of
// ours, and with kUndoRecordDamaged when the record has its full length but
// fails its checksum.
Status RecoverInterruptedEdit(File& file, UndoRecordStore& store, Recovery* recovery);

// Applies `plan` to the file it was made from. Refuses (kFileChanged) when
// the file's size or the bytes the plan replaces are no longer what was
// planned against. When a step fails, the old bytes go back and the error is
// returned; when that fails too, kUndoFailed says what state the file is in
// and the undo record stays for the next run.
Status ApplyInPlace(const Plan& plan, File& file, UndoRecordStore& store);

// Completes a new file that already holds the original's first `plan.keep`
// bytes: lays the patches over them, appends the tail and flushes it.
Status CompleteCopy(const Plan& plan, File& copy);

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_APPLY_H_
