/*
 * Builds a new file next to a target and moves it to the target's name as the last step, so that
 * earlier failures don't touch the target. WriteReplacement follows the copy through `name`, which
 * stays empty while the copy has no directory entry: that decides between linking and renaming,
 * and whether a failure leaves something to remove. FillCopy can serve as its filling step,
 * checking the original against the plan before it completes the copy.
 */
#include "stamping/src/replacement.h"

#include <memory>

#include "affiliate/stamping/apply.h"
#include "stamping/planning/src/return_if_error.h"
#include "stamping/src/platform_file.h"

namespace affiliate::stamping::internal {

namespace {

constexpr int kNameAttempts = 100;

std::string CopyName(const std::string& out) { return out + kCopyInfix + RandomLetters(8); }

// A new file at a free name that says it may be incomplete.
Status CreateIncomplete(const ReplacementTarget& out, std::unique_ptr<File>* copy,
                        std::string* name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    *name = CopyName(out.name) + kIncompleteSuffix;
    bool taken = false;
    AFFILIATE_RETURN_IF_ERROR(out.directory.CreateNew(*name, copy, &taken));
    if (!taken) return {};
  }
  // The last name tried belongs to another file; clearing it keeps WriteReplacement from removing
  // that file when it cleans up.
  name->clear();
  return Status(ErrorCode::kIo, "cannot find a free name beside " + out.label);
}

// Gives the flushed unnamed copy a free name beside OUT.
Status LinkComplete(const ReplacementTarget& out, File& copy, std::string* name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    *name = CopyName(out.name);
    bool taken = false;
    AFFILIATE_RETURN_IF_ERROR(out.directory.Link(copy, *name, &taken));
    if (!taken) return {};
  }
  name->clear();
  return Status(ErrorCode::kIo, "cannot find a free name beside " + out.label);
}

Status LeftAlone(const Status& status, const ReplacementTarget& out) {
  return Status(status.code(), status.message() + "; " + out.label + " was left alone");
}

// By now OUT has its new content, so a failed directory flush keeps its error code but must not
// read as if nothing had changed.
Status Replaced(const Status& status, const ReplacementTarget& out) {
  if (status.ok()) return status;
  return Status(status.code(), out.label + " is in place, but " + status.message());
}

}  // namespace

Status FillCopy(const Plan& plan, const File& original, File& copy) {
  AFFILIATE_RETURN_IF_ERROR(copy.CopyFrom(original, plan.keep));
  // With keep 1000 and a planned tail of 200 bytes, this reads bytes 1000 to 1199; the end check
  // below then catches an original that has since grown.
  Bytes rest(plan.original_tail.size());
  AFFILIATE_RETURN_IF_ERROR(original.ReadAt(plan.keep, rest.data(), rest.size()));
  if (rest != plan.original_tail) {
    return Status(ErrorCode::kFileChanged, "it changed while it was copied");
  }
  AFFILIATE_RETURN_IF_ERROR(CheckEndsAt(original, plan.original_size));
  return CompleteCopy(plan, copy);
}

Status WriteReplacement(const ReplacementTarget& out, const std::function<Status(File&)>& fill,
                        const std::function<Status()>& release_original) {
  Directory& directory = out.directory;
  std::unique_ptr<File> copy;
  AFFILIATE_RETURN_IF_ERROR(directory.CreateUnnamed(&copy));
  std::string name;  // the copy's name beside OUT, once it has one
  Status status;
  if (!copy) status = CreateIncomplete(out, &copy, &name);
  if (status.ok()) status = fill(*copy);
  if (status.ok()) status = copy->Sync();
  if (status.ok() && name.empty()) {
    // A new OUT gets its name at once, and a crash can leave no copy.
    bool taken = false;
    status = directory.Link(*copy, out.name, &taken);
    if (status.ok() && !taken) {
      copy.reset();
      const Status released = release_original();
      const Status synced = Replaced(directory.Sync(), out);
      return synced.ok() ? released : synced;
    }
    // OUT exists, since its name was taken, so the flushed copy needs a name of its own to be
    // renamed from.
    if (status.ok()) status = LinkComplete(out, *copy, &name);
  }
  copy.reset();
  // Runs before the rename here or after it below, never both; a failed release here stops the
  // rename.
  if (status.ok() && !directory.RenamesOverOpenFiles()) status = release_original();
  bool taken = false;
  if (status.ok()) status = directory.Rename(name, out.name, true, &taken);
  if (!status.ok()) {
    if (!name.empty()) static_cast<void>(directory.Remove(name));
    return LeftAlone(status, out);
  }
  const Status released = directory.RenamesOverOpenFiles() ? release_original() : Status();
  const Status synced = Replaced(directory.Sync(), out);
  // A failed flush outranks a failed release, because it puts the new file's durability in doubt.
  return synced.ok() ? released : synced;
}

}  // namespace affiliate::stamping::internal
