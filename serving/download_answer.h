// How a download request is answered, from its conditional and Range
// fields and the stamped file's validators: which status, which bytes.
#ifndef SERVING_DOWNLOAD_ANSWER_H_
#define SERVING_DOWNLOAD_ANSWER_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "serving/preconditions.h"

namespace affiliate::serve {

struct DownloadAnswer {
  unsigned status = 200;  // 200, 206, 304, 412 or 416
  uint64_t begin = 0;     // the body's bytes [begin, end) of a 200 or 206
  uint64_t end = 0;
};

// HEAD ignores Range (the RFC defines ranges for GET only) but not the
// preconditions.
DownloadAnswer AnswerDownload(bool head, const Conditions& conditions,
                              std::optional<std::string_view> range, const Validators& validators,
                              uint64_t size);

}  // namespace affiliate::serve

#endif  // SERVING_DOWNLOAD_ANSWER_H_
