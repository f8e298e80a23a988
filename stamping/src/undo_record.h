// The undo record of an in-place edit: the old and the new bytes of every
// range the edit changes, and the sizes before and after, checked by a CRC
// so that a record cut short by a crash is known for one.
#ifndef STAMPING_SRC_UNDO_RECORD_H_
#define STAMPING_SRC_UNDO_RECORD_H_

#include "affiliate/stamping/bytes.h"
#include "affiliate/stamping/plan.h"

namespace affiliate::stamping::internal {

Bytes EncodeUndoRecord(const Plan& plan);

// The edit a record describes, as a plan (without its stamp details).
// False for a record that is incomplete, damaged or not one of ours.
bool DecodeUndoRecord(const Bytes& record, Plan* plan);

}  // namespace affiliate::stamping::internal

#endif  // STAMPING_SRC_UNDO_RECORD_H_
