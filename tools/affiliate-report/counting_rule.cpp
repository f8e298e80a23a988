#include "tools/affiliate-report/counting_rule.h"

namespace affiliate::report {

Verdict Judge(const Response& response) {
  if (!response.get || !response.complete) return Verdict::kNotDownload;
  if (response.status == 200) return Verdict::kDownload;
  if (response.status != 206 || !response.range_last) return Verdict::kNotDownload;
  if (!response.size) return Verdict::kUnknownSize;
  return *response.range_last + 1 == *response.size ? Verdict::kDownload : Verdict::kNotDownload;
}

}  // namespace affiliate::report
