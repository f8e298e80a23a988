// Writing a new file beside OUT (an edit's result, or an index) and putting
// it at OUT's name, so that a crash or a power cut leaves OUT as it was or
// complete, and no name that says "complete" on a copy that is not.
//
// Where the system has unnamed files, the copy has no name until it is
// flushed; then it is linked at OUT, or, when OUT exists, at
// OUT.affiliate-stamp-XXXXXXXX and renamed over OUT. Elsewhere it is made as
// OUT.affiliate-stamp-XXXXXXXX.partial and renamed over OUT once flushed.
// The directory is flushed last.
#ifndef STAMPING_SRC_REPLACEMENT_H_
#define STAMPING_SRC_REPLACEMENT_H_

#include <functional>
#include <string>

#include "affiliate/stamping/file.h"
#include "affiliate/stamping/plan.h"

namespace affiliate::stamping::internal {

// What a copy beside OUT is called: OUT's name, this, and eight letters or
// digits; then ".partial" while it may be incomplete.
constexpr char kCopyInfix[] = ".affiliate-stamp-";
constexpr char kIncompleteSuffix[] = ".partial";

struct ReplacementTarget {
  Directory& directory;  // OUT's
  std::string name;      // OUT's name in it
  std::string label;     // how messages name OUT
};

// Makes a new file, lets `fill` write it, flushes it and puts it at OUT.
// `release_original` unlocks the file it was made from: after the rename,
// or before it where the directory cannot rename over an open file.
Status WriteReplacement(const ReplacementTarget& out, const std::function<Status(File&)>& fill,
                        const std::function<Status()>& release_original);

// Fills a copy with the result of `plan` on `original`: its first `keep`
// bytes, then the plan's patches and tail. Reads `original` to its end and
// refuses (kFileChanged) when it is no longer what was planned against.
Status FillCopy(const Plan& plan, const File& original, File& copy);

}  // namespace affiliate::stamping::internal

#endif  // STAMPING_SRC_REPLACEMENT_H_
