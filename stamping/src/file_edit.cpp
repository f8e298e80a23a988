#include "affiliate/stamping/file_edit.h"

#include "stamping/planning/src/return_if_error.h"
#include "stamping/src/changed_file.h"
#include "stamping/src/open_file_edit.h"
#include "stamping/src/pending_edit.h"
#include "stamping/src/platform_file.h"
#include "stamping/src/undo_record_file.h"

namespace affiliate::stamping {

namespace {

using internal::Access;
using internal::OpenRegularFile;
using internal::PlatformFile;

// Names the undo record in messages that speak of it.
Status WithRecordPath(const Status& status, const std::string& record) {
  // Only these three codes get the path appended; success and other failures pass through
  // unchanged.
  if (status.ok() ||
      (status.code() != ErrorCode::kUndoFailed && status.code() != ErrorCode::kUndoRecordMismatch &&
       status.code() != ErrorCode::kUndoRecordDamaged)) {
    return status;
  }
  return Status(status.code(), status.message() + " (undo record " + record + ")");
}

// The record lies beside the file itself, whichever link or short name
// leads to it, so that every run on the file finds it.
Status RecordPathOf(const PlatformFile& file, std::string* record) {
  std::string path;
  AFFILIATE_RETURN_IF_ERROR(file.CanonicalPath(&path));
  *record = UndoRecordPathFor(path);
  return {};
}

}  // namespace

// The suffix goes on the whole path, so /a/b gives /a/b.affiliate-undo, in the same directory as
// the file.
std::string UndoRecordPathFor(const std::string& path) { return path + ".affiliate-undo"; }

Status EditInPlace(const std::string& path, const Edit& edit, EditReport* report) {
  *report = EditReport{};
  std::unique_ptr<PlatformFile> file;
  AFFILIATE_RETURN_IF_ERROR(OpenRegularFile(path, Access::kEdit, &file));
  std::string record;
  AFFILIATE_RETURN_IF_ERROR(RecordPathOf(*file, &record));
  // Looked at first to name the record and the remedy in a refusal; the
  // lock keeps other editors from changing it meanwhile.
  UndoRecordState state = UndoRecordState::kNone;
  AFFILIATE_RETURN_IF_ERROR(internal::FindPendingEdit(*file, record, &state));
  if (RefusesEdits(state)) return internal::UndoRecordRefusal(state, record);
  std::unique_ptr<Directory> directory;
  std::string record_name;
  AFFILIATE_RETURN_IF_ERROR(internal::OpenDirectoryOf(record, &directory, &record_name));
  internal::UndoRecordFile store(*directory, record_name);
  AFFILIATE_RETURN_IF_ERROR(internal::WithRetryAdvice(
      WithRecordPath(internal::EditOpenFileInPlace(*file, store, edit, report), record)));
  return file->Close();
}

Status EditToCopy(const std::string& path, const std::string& out, const Edit& edit,
                  EditReport* report) {
  *report = EditReport{};
  std::unique_ptr<PlatformFile> file;
  AFFILIATE_RETURN_IF_ERROR(OpenRegularFile(path, Access::kRead, &file));
  std::string record;
  AFFILIATE_RETURN_IF_ERROR(RecordPathOf(*file, &record));
  AFFILIATE_RETURN_IF_ERROR(internal::RefusePendingEdit(*file, record));
  // An OUT with an edit pending would have it undone by a later run.
  const std::string out_record = UndoRecordPathFor(out);
  if (internal::PathExists(out_record)) {
    return Status(ErrorCode::kInterruptedEdit,
                  "an edit of " + out + " was interrupted (undo record " + out_record +
                      "); run 'set' or 'clear' on it in place to finish that first");
  }
  std::unique_ptr<Directory> directory;
  std::string out_name;
  AFFILIATE_RETURN_IF_ERROR(internal::OpenReplacementDirectory(out, *file, &directory, &out_name));
  const internal::ReplacementTarget target{*directory, out_name, out};
  return internal::WithRetryAdvice(
      internal::EditOpenFileToCopy(*file, target, edit, report, [&file] { return file->Close(); }));
}

Status ShowStamp(const std::string& path, FileStamp* stamp) {
  *stamp = FileStamp{};
  std::unique_ptr<PlatformFile> file;
  AFFILIATE_RETURN_IF_ERROR(OpenRegularFile(path, Access::kRead, &file));
  uint64_t& size = stamp->size;
  AFFILIATE_RETURN_IF_ERROR(file->CurrentSize(&size));
  AFFILIATE_RETURN_IF_ERROR(ReadStamp(FileByteSource(*file, size), &stamp->reading));
  AFFILIATE_RETURN_IF_ERROR(internal::WithRetryAdvice(CheckEndsAt(*file, size)));
  AFFILIATE_RETURN_IF_ERROR(RecordPathOf(*file, &stamp->undo_record));
  AFFILIATE_RETURN_IF_ERROR(
      internal::FindPendingEdit(*file, stamp->undo_record, &stamp->record_state));
  stamp->interrupted_edit = stamp->record_state != UndoRecordState::kNone;
  stamp->record_refusal = internal::UndoRecordRefusal(stamp->record_state, stamp->undo_record);
  return file->Close();
}

}  // namespace affiliate::stamping
