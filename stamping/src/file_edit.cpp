#include "affiliate/stamping/file_edit.h"

#include "affiliate/stamp/stamp_format.h"
#include "affiliate/stamping/parsed_file.h"
#include "affiliate/stamping/plan.h"
#include "stamping/src/platform_file.h"
#include "stamping/src/return_if_error.h"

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

Status EditInPlace(const std::string& path, const Edit& edit, EditReport* report) {
  *report = EditReport{};
  std::unique_ptr<PlatformFile> file;
  AFFILIATE_RETURN_IF_ERROR(OpenRegularFile(path, Access::kEdit, &file));
  const std::string record = UndoRecordPathFor(path);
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
  if (internal::PathExists(UndoRecordPathFor(path))) {
    return Status(ErrorCode::kInterruptedEdit,
                  "an edit of it was interrupted (undo record " + UndoRecordPathFor(path) +
                      "); run set or clear on it in place to finish that first");
  }
  Plan plan;
  AFFILIATE_RETURN_IF_ERROR(PlanEdit(*file, edit, &plan, report));
  // Nothing to clear leaves OUT alone; any set writes it, even one that
  // gives the original's bytes.
  if (!edit.id && !report->had_stamp) return {};
  report->changed = true;
  std::unique_ptr<internal::Replacement> copy;
  AFFILIATE_RETURN_IF_ERROR(internal::CreateReplacement(out, *file, &copy));
  AFFILIATE_RETURN_IF_ERROR(copy->CopyFrom(*file, plan.keep));
  AFFILIATE_RETURN_IF_ERROR(CompleteCopy(plan, *copy));
  uint64_t size = 0;
  AFFILIATE_RETURN_IF_ERROR(file->CurrentSize(&size));
  if (size != plan.original_size) {
    return Status(ErrorCode::kFileChanged,
                  "it changed size while it was copied; " + out + " was left alone");
  }
  // Closed first, so that OUT may even name the original on every system.
  AFFILIATE_RETURN_IF_ERROR(file->Close());
  return copy->Commit();
}

Status ShowStamp(const std::string& path, FileStamp* stamp) {
  *stamp = FileStamp{};
  std::unique_ptr<PlatformFile> file;
  AFFILIATE_RETURN_IF_ERROR(OpenRegularFile(path, Access::kRead, &file));
  uint64_t size = 0;
  AFFILIATE_RETURN_IF_ERROR(file->CurrentSize(&size));
  AFFILIATE_RETURN_IF_ERROR(ReadStamp(FileByteSource(*file, size), &stamp->reading));
  stamp->interrupted_edit = internal::PathExists(UndoRecordPathFor(path));
  return file->Close();
}

}  // namespace affiliate::stamping
