// Setting, clearing and showing the stamp of a file named by its path: the
// library's whole job for a command-line tool. Paths are UTF-8 on Windows.
//
// In place, the file is locked for the whole edit (a second editor fails at
// once with kBusy) and the edit is applied as apply.h describes. To another
// file, the result is written to a new file in OUT's directory (unnamed
// where the system allows), flushed, and renamed over OUT; the original is
// only read, to its end, and refused when it does not end where its size
// says.
#ifndef AFFILIATE_STAMPING_FILE_EDIT_H_
#define AFFILIATE_STAMPING_FILE_EDIT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "affiliate/stamping/apply.h"
#include "affiliate/stamping/bytes.h"
#include "affiliate/stamping/stamp_reading.h"
#include "affiliate/stamping/status.h"

namespace affiliate::stamping {

// Set a stamp of `id`, or clear the stamp when there is no ID.
struct Edit {
  std::optional<std::string> id;

  static Edit Set(std::string id) { return Edit{std::move(id)}; }
  static Edit Clear() { return Edit{}; }
};

struct EditReport {
  bool signed_file = false;
  bool changed = false;     // the file (or OUT) was written
  bool had_stamp = false;   // the file carried a stamp before
  std::string previous_id;  // that stamp's ID
  // After a clear: the file still ends in a stamp (it was stamped twice, or
  // came stamped), with this ID as the DLL reads it.
  bool still_stamped = false;
  std::string remaining_id;
  Recovery recovery = Recovery::kNone;  // what an earlier, interrupted edit left
};

// The name of the undo record an in-place edit of `path` keeps beside it.
std::string UndoRecordPathFor(const std::string& path);

Status EditInPlace(const std::string& path, const Edit& edit, EditReport* report);

// Leaves OUT alone when there is no stamp to clear. Refuses an OUT that exists
// and is not a regular file (a symbolic link included). OUT keeps its own
// permission bits when it existed and takes the original's otherwise.
Status EditToCopy(const std::string& path, const std::string& out, const Edit& edit,
                  EditReport* report);

struct FileStamp {
  StampReading reading;
  uint64_t size = 0;              // the file's, as it was read
  std::string undo_record;        // where the file's undo record lies, beside the file itself
  bool interrupted_edit = false;  // there is one: an edit of the file was interrupted
  UndoRecordState record_state = UndoRecordState::kNone;  // what it means for the next edit
  // When it RefusesEdits(): the refusal 'set' and 'clear' give, which says
  // what is wrong and how to resolve it.
  Status record_refusal;
};

// Reads without waiting: refuses what is not a regular file before opening
// it, and fails with kBusy while an in-place edit runs. Changes nothing,
// the undo record included.
Status ShowStamp(const std::string& path, FileStamp* stamp);

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_FILE_EDIT_H_
