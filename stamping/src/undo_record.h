// The undo record of an in-place edit: the old and the new bytes of every
// range the edit changes, and the sizes before and after, checked by a CRC
// so that a damaged record is known for one.
#ifndef STAMPING_SRC_UNDO_RECORD_H_
#define STAMPING_SRC_UNDO_RECORD_H_

#include <cstdint>

#include "affiliate/stamping/bytes.h"
#include "affiliate/stamping/plan.h"
#include "stamping/planning/src/pe_layout.h"

namespace affiliate::stamping::internal {

// Two certificates' worth and the fields around them: no record of ours is
// larger, and a larger file is not read.
constexpr uint64_t kMaxUndoRecordLength = 2 * uint64_t{kMaxCertificateLength} + 4096;

Bytes EncodeUndoRecord(const Plan& plan);

enum class RecordReading {
  kPlan,        // a whole record: the edit it describes is in the plan
  kIncomplete,  // shorter than its fields say, of a version that saved records in place: cut
                // short while it was saved, before its edit began
  kDamaged,     // of this version, or as long as its fields say, but wrong: the checksum fails
                // or the fields do not fit
  kForeign,     // not a record this version of the tool wrote
};

// The edit a record describes, as a plan (without its stamp details).
RecordReading DecodeUndoRecord(const Bytes& record, Plan* plan);

}  // namespace affiliate::stamping::internal

#endif  // STAMPING_SRC_UNDO_RECORD_H_
