#include "affiliate/stamping/status.h"

namespace affiliate::stamping {

const char* ErrorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::kBadId:
      return "bad-id";
    case ErrorCode::kCannotOpen:
      return "cannot-open";
    case ErrorCode::kNotRegularFile:
      return "not-regular-file";
    case ErrorCode::kEmptyFile:
      return "empty-file";
    case ErrorCode::kIo:
      return "io";
    case ErrorCode::kBusy:
      return "busy";
    case ErrorCode::kFileChanged:
      return "file-changed";
    case ErrorCode::kInconsistentHeaders:
      return "inconsistent-headers";
    case ErrorCode::kTableNotAtEnd:
      return "table-not-at-end";
    case ErrorCode::kNotAuthenticode:
      return "not-authenticode";
    case ErrorCode::kBadDer:
      return "bad-der";
    case ErrorCode::kBadPadding:
      return "bad-padding";
    case ErrorCode::kWrongChecksum:
      return "wrong-checksum";
    case ErrorCode::kStampInHeaders:
      return "stamp-in-headers";
    case ErrorCode::kInterruptedEdit:
      return "interrupted-edit";
    case ErrorCode::kUndoRecordMismatch:
      return "undo-record-mismatch";
    case ErrorCode::kUndoRecordDamaged:
      return "undo-record-damaged";
    case ErrorCode::kUndoFailed:
      return "undo-failed";
    case ErrorCode::kNotAnIndex:
      return "not-an-index";
    case ErrorCode::kIndexVersion:
      return "index-version";
    case ErrorCode::kIndexTruncated:
      return "index-truncated";
    case ErrorCode::kIndexDamaged:
      return "index-damaged";
  }
  return "unknown";
}

}  // namespace affiliate::stamping
