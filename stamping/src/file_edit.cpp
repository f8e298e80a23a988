/*
 * Opens the files that an edit or a stamp reading needs, then hands them to code that works on
 * open files. Each operation derives the undo record's path from the opened file's canonical path,
 * and they differ in what they do with it: EditInPlace opens it as a store to recover from,
 * EditToCopy refuses to go on when it exists, and ShowStamp only reports it.
 */
#include "affiliate/stamping/file_edit.h"

#include "stamping/planning/src/return_if_error.h"
#include "stamping/src/open_file_edit.h"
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

// Existence alone decides: the record is not read, so even an empty file at that path refuses the
// edit. `whose` is worded to fit the message, "it" for the original or the path for OUT.
Status RefusePendingEdit(const std::string& record, const std::string& whose) {
  if (!internal::PathExists(record)) return {};
  return Status(ErrorCode::kInterruptedEdit,
                "an edit of " + whose + " was interrupted (undo record " + record +
                    "); run set or clear on it in place to finish that first");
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
  std::unique_ptr<Directory> directory;
  std::string record_name;
  AFFILIATE_RETURN_IF_ERROR(internal::OpenDirectoryOf(record, &directory, &record_name));
  internal::UndoRecordFile store(*directory, record_name);
  AFFILIATE_RETURN_IF_ERROR(
      WithRecordPath(internal::EditOpenFileInPlace(*file, store, edit, report), record));
  // Closed explicitly so that a failed close reaches the caller; the destructor has no way to
  // report one.
  return file->Close();
}

Status EditToCopy(const std::string& path, const std::string& out, const Edit& edit,
                  EditReport* report) {
  *report = EditReport{};
  std::unique_ptr<PlatformFile> file;
  AFFILIATE_RETURN_IF_ERROR(OpenRegularFile(path, Access::kRead, &file));
  std::string record;
  AFFILIATE_RETURN_IF_ERROR(RecordPathOf(*file, &record));
  AFFILIATE_RETURN_IF_ERROR(RefusePendingEdit(record, "it"));
  // An OUT with an edit pending would have it undone by a later run.
  AFFILIATE_RETURN_IF_ERROR(RefusePendingEdit(UndoRecordPathFor(out), out));
  std::unique_ptr<Directory> directory;
  std::string out_name;
  AFFILIATE_RETURN_IF_ERROR(internal::OpenReplacementDirectory(out, *file, &directory, &out_name));
  const internal::ReplacementTarget target{*directory, out_name, out};
  // The original has to stay open while its bytes are copied, so closing it is left to the callee
  // through this callback. When there is no stamp to clear, the callee calls it at once and
  // returns its status.
  return internal::EditOpenFileToCopy(*file, target, edit, report,
                                      [&file] { return file->Close(); });
}

Status ShowStamp(const std::string& path, FileStamp* stamp) {
  *stamp = FileStamp{};
  std::unique_ptr<PlatformFile> file;
  AFFILIATE_RETURN_IF_ERROR(OpenRegularFile(path, Access::kRead, &file));
  uint64_t size = 0;
  AFFILIATE_RETURN_IF_ERROR(file->CurrentSize(&size));
  AFFILIATE_RETURN_IF_ERROR(ReadStamp(FileByteSource(*file, size), &stamp->reading));
  // Runs after ReadStamp, so a reading taken while the size changed ends in an error, although
  // `stamp->reading` is already filled. Callers must look at the status first.
  AFFILIATE_RETURN_IF_ERROR(CheckEndsAt(*file, size));
  AFFILIATE_RETURN_IF_ERROR(RecordPathOf(*file, &stamp->undo_record));
  // A pending edit is a finding here, not a failure: the stamp read above is still returned with
  // it.
  stamp->interrupted_edit = internal::PathExists(stamp->undo_record);
  return file->Close();
}

}  // namespace affiliate::stamping
