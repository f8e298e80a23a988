// The edits of file_edit.h on files and directories already open, over the
// library's File and Directory interfaces: what EditInPlace and EditToCopy
// do once they have opened the platform's, and what the power-cut test runs
// over its model of a disk.
#ifndef STAMPING_SRC_OPEN_FILE_EDIT_H_
#define STAMPING_SRC_OPEN_FILE_EDIT_H_

#include <functional>

#include "affiliate/stamping/file.h"
#include "affiliate/stamping/file_edit.h"
#include "affiliate/stamping/plan.h"
#include "stamping/src/replacement.h"

namespace affiliate::stamping::internal {

// Plans `edit` against the file as it is now, and fills in the report.
// Refuses a file whose bytes do not end where its size says.
Status PlanEdit(const File& file, const Edit& edit, Plan* plan, EditReport* report);

// Finishes an interrupted edit, then plans and applies `edit` in place.
Status EditOpenFileInPlace(File& file, UndoRecordStore& store, const Edit& edit,
                           EditReport* report);

// Plans `edit` and writes the result to OUT, leaving OUT alone when there is
// no stamp to clear; see replacement.h.
Status EditOpenFileToCopy(const File& file, const ReplacementTarget& out, const Edit& edit,
                          EditReport* report, const std::function<Status()>& release_original);

}  // namespace affiliate::stamping::internal

#endif  // STAMPING_SRC_OPEN_FILE_EDIT_H_
