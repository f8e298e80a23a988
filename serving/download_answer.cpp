/*
 * Settles status and body range in the order preconditions, If-Range, Range, so a 304 or 412 is
 * decided before a range is parsed.
 */
#include "serving/download_answer.h"

#include "serving/byte_range.h"

namespace affiliate::serve {

DownloadAnswer AnswerDownload(bool head, const Conditions& conditions,
                              std::optional<std::string_view> range, const Validators& validators,
                              uint64_t size) {
  switch (EvaluatePreconditions(conditions, validators)) {
    case Precondition::kNotModified:
      return {304, 0, 0};
    case Precondition::kPreconditionFailed:
      return {412, 0, 0};
    case Precondition::kProceed:
      break;
  }
  const DownloadAnswer whole{200, 0, size};
  // A failed If-Range is no error: the client gets the full file with 200. HEAD reports the full
  // size too.
  if (head || !range || !RangeAllowed(conditions, validators)) return whole;
  const RangeRequest request = ParseRange(*range, size);
  switch (request.kind) {
    case RangeKind::kSingle:
      return {206, request.begin, request.end};
    case RangeKind::kUnsatisfiable:
      return {416, 0, 0};
    case RangeKind::kWhole:
      break;
  }
  return whole;
}

}  // namespace affiliate::serve
