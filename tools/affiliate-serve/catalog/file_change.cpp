#include "tools/affiliate-serve/catalog/file_change.h"

namespace affiliate::serve {

FileChange::Next FileChange::Look(const std::optional<FileIdentity>& at_path, bool writer_done,
                                  Clock::time_point now) {
  if (!seen_ || !at_path || *seen_ != *at_path) changed_at_ = now;
  seen_ = at_path;
  // Gone: the open file still serves, unless it was written to in place.
  if (!at_path || *at_path == served_) return Next::kNothing;
  if (loading_) return Next::kWait;
  if (failed_ && *failed_ == *at_path) return Next::kNothing;
  if (writer_done || now >= settled_at()) return Next::kLoad;
  return Next::kWait;
}

void FileChange::LoadStarted() { loading_ = seen_; }

void FileChange::LoadEnded(const std::optional<FileIdentity>& loaded) {
  if (loaded) {
    served_ = *loaded;
    failed_.reset();
  } else {
    failed_ = loading_;
  }
  loading_.reset();
}

}  // namespace affiliate::serve
