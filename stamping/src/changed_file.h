// The advice for a file that another program changed while a run worked on
// it: the run gave up on what it read, and running it again is the remedy.
#ifndef STAMPING_SRC_CHANGED_FILE_H_
#define STAMPING_SRC_CHANGED_FILE_H_

#include "affiliate/stamping/status.h"

namespace affiliate::stamping::internal {

// `status`, with the advice to try again added when it is kFileChanged.
Status WithRetryAdvice(const Status& status);

// `status`, saying also that nothing was written, when it is kFileChanged.
Status NothingWrittenIfChanged(const Status& status);

}  // namespace affiliate::stamping::internal

#endif  // STAMPING_SRC_CHANGED_FILE_H_
