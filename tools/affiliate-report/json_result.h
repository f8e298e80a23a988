// simdjson's results, read as a yes or no.
#ifndef TOOLS_AFFILIATE_REPORT_JSON_RESULT_H_
#define TOOLS_AFFILIATE_REPORT_JSON_RESULT_H_

#include <simdjson.h>

#include <utility>

namespace affiliate::report {

// True when `result` holds a value of `out`'s type, which it puts there.
template <typename Result, typename Value>
bool Got(Result&& result, Value& out) {
  return std::forward<Result>(result).get(out) == simdjson::SUCCESS;
}

}  // namespace affiliate::report

#endif  // TOOLS_AFFILIATE_REPORT_JSON_RESULT_H_
