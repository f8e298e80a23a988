#include "affiliate/stamping/file_edit.h"

#include "affiliate/stamp/stamp_format.h"
#include "affiliate/stamping/parsed_file.h"
#include "affiliate/stamping/plan.h"
#include "stamping/planning/src/return_if_error.h"
#include "stamping/src/platform_file.h"

namespace affiliate::stamping {

namespace {

using internal::Access;
using internal::OpenRegularFile;
using internal::PlatformFile;

Status PlanEdit(const File& file, const Edit& edit, Plan* plan, EditReport* report) {
  uint64_t size = 0;
  AFFILIATE_RETURN_IF_ERROR(file.CurrentSize(&size));
  ParsedFile parsed;
  AFFILIATE_RETURN_IF_ERROR(ParseFile(FileByteSource(file, size), &parsed));
  AFFILIATE_RETURN_IF_ERROR(edit.id ? PlanSet(parsed, *edit.id, plan) : PlanClear(parsed, plan));
  report->signed_file = plan->signed_file;
  report->had_stamp = !plan->previous_stamp.empty();
  if (report->had_stamp) {
    report->previous_id.assign(
        plan->previous_stamp.begin(),
        plan->previous_stamp.end() - static_cast<long>(stamp::kTrailerLength));
  }
  report->changed = plan->changes_file();
  return {};
}

// Names the undo record in messages that speak of it.
Status WithRecordPath(const Status& status, const std::string& record) {
  if (status.ok() || (status.code() != ErrorCode::kUndoFailed &&
                      status.code() != ErrorCode::kUndoRecordMismatch)) {
    return status;
  }
  return Status(status.code(), status.message() + " (undo record " + record + ")");
}

}  // namespace

std::string UndoRecordPathFor(const std::string& path) { return path + ".affiliate-undo"; }

namespace {

// The record lies beside the file itself, whichever link or short name
// leads to it, so that every run on the file finds it.
Status RecordPathOf(const PlatformFile& file, std::string* record) {
  std::string path;
  AFFILIATE_RETURN_IF_ERROR(file.CanonicalPath(&path));
  *record = UndoRecordPathFor(path);
  return {};
}

Status RefusePendingEdit(const std::string& record, const std::string& whose) {
  if (!internal::PathExists(record)) return {};
  return Status(ErrorCode::kInterruptedEdit,
                "an edit of " + whose + " was interrupted (undo record " + record +
                    "); run set or clear on it in place to finish that first");
}

}  // namespace

Status EditInPlace(const std::string& path, const Edit& edit, EditReport* report) {
  *report = EditReport{};
  std::unique_ptr<PlatformFile> file;
  AFFILIATE_RETURN_IF_ERROR(OpenRegularFile(path, Access::kEdit, &file));
  std::string record;
  AFFILIATE_RETURN_IF_ERROR(RecordPathOf(*file, &record));
  const std::unique_ptr<UndoRecordStore> store = internal::UndoRecordAt(record);
  AFFILIATE_RETURN_IF_ERROR(
      WithRecordPath(RecoverInterruptedEdit(*file, *store, &report->recovery), record));
  Plan plan;
  AFFILIATE_RETURN_IF_ERROR(PlanEdit(*file, edit, &plan, report));
  AFFILIATE_RETURN_IF_ERROR(WithRecordPath(ApplyInPlace(plan, *file, *store), record));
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
  Plan plan;
  AFFILIATE_RETURN_IF_ERROR(PlanEdit(*file, edit, &plan, report));
  // Nothing to clear leaves OUT alone; any set writes it, even one that
  // gives the original's bytes.
  if (!edit.id && !report->had_stamp) return {};
  report->changed = true;
  const auto left_alone = [&out](const Status& status) {
    return status.ok() ? status
                       : Status(status.code(), status.message() + "; " + out + " was left alone");
  };
  std::unique_ptr<internal::Replacement> copy;
  AFFILIATE_RETURN_IF_ERROR(left_alone(internal::CreateReplacement(out, *file, &copy)));
  AFFILIATE_RETURN_IF_ERROR(left_alone(copy->CopyFrom(*file, plan.keep)));
  AFFILIATE_RETURN_IF_ERROR(left_alone(CompleteCopy(plan, *copy)));
  uint64_t size = 0;
  AFFILIATE_RETURN_IF_ERROR(left_alone(file->CurrentSize(&size)));
  if (size != plan.original_size) {
    return left_alone(Status(ErrorCode::kFileChanged, "it changed size while it was copied"));
  }
  return copy->Commit(*file);
}

Status ShowStamp(const std::string& path, FileStamp* stamp) {
  *stamp = FileStamp{};
  std::unique_ptr<PlatformFile> file;
  AFFILIATE_RETURN_IF_ERROR(OpenRegularFile(path, Access::kRead, &file));
  uint64_t size = 0;
  AFFILIATE_RETURN_IF_ERROR(file->CurrentSize(&size));
  AFFILIATE_RETURN_IF_ERROR(ReadStamp(FileByteSource(*file, size), &stamp->reading));
  std::string record;
  AFFILIATE_RETURN_IF_ERROR(RecordPathOf(*file, &record));
  stamp->interrupted_edit = internal::PathExists(record);
  return file->Close();
}

}  // namespace affiliate::stamping
