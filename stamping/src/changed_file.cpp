#include "stamping/src/changed_file.h"

namespace affiliate::stamping::internal {

Status WithRetryAdvice(const Status& status) {
  if (status.ok() || status.code() != ErrorCode::kFileChanged) return status;
  return Status(status.code(),
                status.message() + "; try again once no other program is writing to it");
}

Status NothingWrittenIfChanged(const Status& status) {
  if (status.ok() || status.code() != ErrorCode::kFileChanged) return status;
  return Status(status.code(), status.message() + "; nothing was written");
}

}  // namespace affiliate::stamping::internal
