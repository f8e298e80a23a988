// Writing an edit's result to a new file beside OUT and putting it at OUT's
// name, so that a crash or a power cut leaves OUT as it was or complete, and
// no name that says "complete" on a copy that is not.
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

// Writes the result of `plan` on `original` to a new file and puts it at
// OUT. Reads `original` to its end and refuses (kFileChanged) when it is no
// longer what was planned against. `release_original` unlocks the original:
// after the rename, or before it where the directory cannot rename over an
// open file.
Status WriteReplacement(const Plan& plan, const File& original, const ReplacementTarget& out,
                        const std::function<Status()>& release_original);

}  // namespace affiliate::stamping::internal

#endif  // STAMPING_SRC_REPLACEMENT_H_
