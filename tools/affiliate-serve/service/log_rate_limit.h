// At most one log line an interval for an event that may come with every
// request: the first at once, the next no sooner than an interval later,
// saying how many it stands for. Safe to use from several threads.
#ifndef TOOLS_AFFILIATE_SERVE_SERVICE_LOG_RATE_LIMIT_H_
#define TOOLS_AFFILIATE_SERVE_SERVICE_LOG_RATE_LIMIT_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace affiliate::serve {

class LogRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LogRateLimit(Clock::duration interval) : interval_(interval) {}

  // Whether the event at `now` gets its line; if so, `held_back` is how
  // many events since the last line got none.
  bool Allow(Clock::time_point now, uint64_t* held_back);

 private:
  std::mutex mutex_;
  const Clock::duration interval_;
  std::optional<Clock::time_point> last_line_;
  uint64_t held_back_ = 0;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_SERVICE_LOG_RATE_LIMIT_H_
