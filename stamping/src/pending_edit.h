// The undo record beside a file, looked at without changing anything: by
// 'show', by edits that must not begin while one is pending, and by an edit
// in place before it trusts the record.
#ifndef STAMPING_SRC_PENDING_EDIT_H_
#define STAMPING_SRC_PENDING_EDIT_H_

#include <string>

#include "affiliate/stamping/apply.h"
#include "affiliate/stamping/file.h"
#include "affiliate/stamping/status.h"

namespace affiliate::stamping::internal {

// What the record at `record` (a path) means for `file`. Anything at that
// path that is no record of ours, a symbolic link included, is kForeign.
Status FindPendingEdit(const File& file, const std::string& record, UndoRecordState* state);

// For a copy or an index, which an unfinished edit's bytes would spoil:
// refuses while any record lies at `record`, saying how to resolve it.
Status RefusePendingEdit(const File& file, const std::string& record);

// The refusal of an edit while the record at `record` is in a state that
// RefusesEdits(): what is wrong and what a person does about it, naming the
// record.
Status UndoRecordRefusal(UndoRecordState state, const std::string& record);

}  // namespace affiliate::stamping::internal

#endif  // STAMPING_SRC_PENDING_EDIT_H_
