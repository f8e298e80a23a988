// Applying a plan so that a failure or a crash at any point leaves the file
// with its old bytes or its new ones.
//
// In place, the edit is guarded by an undo record, saved and flushed before
// the first byte changes and removed after the file is flushed:
//   1. save the record (the old and the new bytes of every changed range);
//   2. cut the file to `keep`, so that the old stamp is gone before any byte
//      of the new one is written; write the new tail and the header patches;
//   3. flush the file, remove the record.
// A run that finds a record undoes what the interrupted edit left, putting
// the old bytes back, before it does its own work: running the interrupted
// command again finishes it.
#ifndef AFFILIATE_STAMPING_APPLY_H_
#define AFFILIATE_STAMPING_APPLY_H_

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

// Looks for an undo record and puts back the old bytes of the ranges its
// edit changed, then removes it. Fails with
// kUndoRecordMismatch, touching nothing, when the file holds neither the old
// nor the new bytes the record names (it was replaced since).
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
