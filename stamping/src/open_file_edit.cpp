#include "stamping/src/open_file_edit.h"

#include "affiliate/stamp/stamp_format.h"
#include "affiliate/stamping/apply.h"
#include "affiliate/stamping/parsed_file.h"
#include "affiliate/stamping/stamp_reading.h"
#include "stamping/planning/src/return_if_error.h"
#include "stamping/src/changed_file.h"

namespace affiliate::stamping::internal {

namespace {

// What a plan makes of the original, read through it.
class ResultSource final : public ByteSource {
 public:
  ResultSource(const ByteSource& original, const Plan& plan) : original_(original), plan_(plan) {}
  uint64_t Size() const override { return plan_.new_size; }
  Status ReadAt(uint64_t offset, void* data, size_t length) const override {
    return ReadResult(original_, plan_, offset, data, length);
  }

 private:
  const ByteSource& original_;
  const Plan& plan_;
};

}  // namespace

Status PlanEdit(const File& file, const Edit& edit, Plan* plan, EditReport* report) {
  uint64_t size = 0;
  AFFILIATE_RETURN_IF_ERROR(file.CurrentSize(&size));
  ParsedFile parsed;
  const FileByteSource original(file, size);
  AFFILIATE_RETURN_IF_ERROR(NothingWrittenIfChanged(ParseFile(original, &parsed)));
  // After the reads, a signed file's checksum among them: they were of all of it.
  AFFILIATE_RETURN_IF_ERROR(NothingWrittenIfChanged(CheckEndsAt(file, size)));
  AFFILIATE_RETURN_IF_ERROR(edit.id ? PlanSet(parsed, *edit.id, plan) : PlanClear(parsed, plan));
  report->signed_file = plan->signed_file;
  report->had_stamp = !plan->previous_stamp.empty();
  if (report->had_stamp) {
    report->previous_id.assign(
        plan->previous_stamp.begin(),
        plan->previous_stamp.end() - static_cast<long>(stamp::kTrailerLength));
  }
  report->changed = plan->changes_file();
  if (!edit.id && report->had_stamp) {
    // A file stamped twice, or one that came stamped, still ends in one.
    StampReading after;
    AFFILIATE_RETURN_IF_ERROR(ReadStamp(ResultSource(original, *plan), &after));
    report->still_stamped = after.stamped;
    report->remaining_id = after.id;
  }
  return {};
}

Status EditOpenFileInPlace(File& file, UndoRecordStore& store, const Edit& edit,
                           EditReport* report) {
  // Must come before planning: recovery may change the file's bytes, and a plan made earlier would
  // describe the old ones.
  AFFILIATE_RETURN_IF_ERROR(RecoverInterruptedEdit(file, store, &report->recovery));
  Plan plan;
  AFFILIATE_RETURN_IF_ERROR(PlanEdit(file, edit, &plan, report));
  return ApplyInPlace(plan, file, store);
}

Status EditOpenFileToCopy(const File& file, const ReplacementTarget& out, const Edit& edit,
                          EditReport* report, const std::function<Status()>& release_original) {
  Plan plan;
  AFFILIATE_RETURN_IF_ERROR(PlanEdit(file, edit, &plan, report));
  // Nothing to clear leaves OUT alone; any set writes it, even one that
  // gives the original's bytes.
  if (!edit.id && !report->had_stamp) return release_original();
  // Overrides what PlanEdit reported, since OUT is written even when the plan leaves the bytes as
  // they were.
  report->changed = true;
  return WriteReplacement(
      out, [&](File& copy) { return FillCopy(plan, file, copy); }, release_original);
}

}  // namespace affiliate::stamping::internal
