// Early return on a failed Status, inside the library.
#ifndef STAMPING_PLANNING_SRC_RETURN_IF_ERROR_H_
#define STAMPING_PLANNING_SRC_RETURN_IF_ERROR_H_

#include "affiliate/stamping/status.h"

#define AFFILIATE_RETURN_IF_ERROR(expression)             \
  do {                                                    \
    ::affiliate::stamping::Status status_ = (expression); \
    if (!status_.ok()) return status_;                    \
  } while (false)

#endif  // STAMPING_PLANNING_SRC_RETURN_IF_ERROR_H_
