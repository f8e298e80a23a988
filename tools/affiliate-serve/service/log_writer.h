// The server's log: one JSON object a line, each with its RFC 3339 time,
// written by a thread of its own from a bounded queue. A slow or stuck
// reader (a full pipe, a stalled log shipper) never holds up a request:
// when the queue is full, lines are dropped, counted in the metrics, and
// said to be missing once there is room again. Safe to use from several
// threads.
#ifndef TOOLS_AFFILIATE_SERVE_LOG_WRITER_H_
#define TOOLS_AFFILIATE_SERVE_LOG_WRITER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "tools/affiliate-serve/service/metrics.h"

namespace affiliate::serve {

// "2023-11-14T22:13:20.123Z" (RFC 3339, UTC) for milliseconds since 1970.
std::string FormatLogTime(int64_t unix_milliseconds);

class LogWriter {
 public:
  // Writes to `fd`, which it does not own, holding at most `capacity` lines.
  LogWriter(int fd, size_t capacity, Metrics& metrics);
  // Writes what is queued, but waits no longer than `flush_time` for a
  // reader that does not read: the thread is then left to the process's end.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // `json` is an object ("{...}"); the time goes in front of its fields.
  void Write(std::string_view json);

  static constexpr std::chrono::milliseconds kFlushTime{1000};

 private:
  struct Shared;
  static void WriteLines(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  Metrics& metrics_;
  std::thread thread_;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_LOG_WRITER_H_
