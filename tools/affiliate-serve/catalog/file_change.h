// When a product's file that changed on disk is opened again: at once when
// its writer is done with it (closed after writing, or renamed into place),
// otherwise once it has been left alone for a settling time; never while a
// load of it is under way, and not again for a version that failed to load
// until it changes once more. Decisions only: what is looked at, and when,
// is the caller's.
#ifndef TOOLS_AFFILIATE_SERVE_FILE_CHANGE_H_
#define TOOLS_AFFILIATE_SERVE_FILE_CHANGE_H_

#include <chrono>
#include <optional>

#include "tools/affiliate-serve/platform/file_identity.h"

namespace affiliate::serve {

class FileChange {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSettleTime{1000};

  enum class Next {
    kNothing,  // the path names the version served, or nothing: serve on
    kWait,     // changed and still settling: look again at settled_at()
    kLoad,     // open what the path names now
  };

  explicit FileChange(const FileIdentity& served) : served_(served) {}

  const FileIdentity& served() const { return served_; }

  // `at_path` is what the path names now (none: nothing); `writer_done`,
  // whether a writer finished with it since the last look.
  Next Look(const std::optional<FileIdentity>& at_path, bool writer_done, Clock::time_point now);
  Clock::time_point settled_at() const { return changed_at_ + kSettleTime; }

  // A load of what the last look saw began; it ended with that version
  // served (`loaded`, its identity when opened) or with nothing.
  void LoadStarted();
  void LoadEnded(const std::optional<FileIdentity>& loaded);

 private:
  FileIdentity served_;
  std::optional<FileIdentity> seen_;  // at the last look
  Clock::time_point changed_at_;
  std::optional<FileIdentity> loading_;
  std::optional<FileIdentity> failed_;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_FILE_CHANGE_H_
