#include "tools/affiliate-serve/service/log_rate_limit.h"

namespace affiliate::serve {

bool LogRateLimit::Allow(Clock::time_point now, uint64_t* held_back) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (last_line_ && now - *last_line_ < interval_) {
    ++held_back_;
    return false;
  }
  last_line_ = now;
  *held_back = held_back_;
  held_back_ = 0;
  return true;
}

}  // namespace affiliate::serve
