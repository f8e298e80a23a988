#include "tools/affiliate-serve/service/log_writer.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace affiliate::serve {

namespace {

int64_t NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string Timed(std::string_view json, int64_t unix_milliseconds) {
  std::string line = "{\"time\":\"" + FormatLogTime(unix_milliseconds) + "\"";
  if (json.size() > 2) line += ',';
  line.append(json.substr(1));
  line += '\n';
  return line;
}

// All of `text`, or as much as the reader takes before it fails.
void WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t put = write(fd, text.data() + written, text.size() - written);
    if (put <= 0) return;
    written += static_cast<size_t>(put);
  }
}

// How long the writer lets lines gather before it writes them.
constexpr std::chrono::milliseconds kGatherTime{10};

}  // namespace

std::string FormatLogTime(int64_t unix_milliseconds) {
  int64_t milliseconds = unix_milliseconds % 1000;
  auto seconds = static_cast<time_t>(unix_milliseconds / 1000);
  if (milliseconds < 0) {
    milliseconds += 1000;
    --seconds;
  }
  tm civil{};
  gmtime_r(&seconds, &civil);
  char text[64];  // room for any int GCC sees
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", civil.tm_year + 1900,
                civil.tm_mon + 1, civil.tm_mday, civil.tm_hour, civil.tm_min, civil.tm_sec,
                static_cast<int>(milliseconds));
  return text;
}

// What the writing thread shares with the server, alive as long as either.
struct LogWriter::Shared {
  int fd = -1;
  size_t capacity = 0;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  std::deque<std::string> lines;
  uint64_t dropped_unsaid = 0;
  bool stopping = false;
  bool finished = false;
};

void LogWriter::WriteLines(const std::shared_ptr<Shared>& shared) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    shared->wake.wait(lock, [&] { return !shared->lines.empty() || shared->stopping; });
    // Stopping, with nothing left to write. (Lines are dropped only while
    // the queue is full, so dropped ones are said with the queue's next
    // batch.)
    if (shared->lines.empty()) break;
    if (!shared->stopping) {
      // Busy, lines come faster than one a moment: one write for all that
      // come meanwhile, and no wake-up for each.
      lock.unlock();
      std::this_thread::sleep_for(kGatherTime);
      lock.lock();
    }
    std::deque<std::string> batch;
    batch.swap(shared->lines);
    const uint64_t dropped = std::exchange(shared->dropped_unsaid, 0);
    lock.unlock();
    std::string text;
    for (const std::string& line : batch) text += line;
    if (dropped > 0) {
      text += Timed("{\"event\":\"log_lines_dropped\",\"count\":" + std::to_string(dropped) +
                        ",\"note\":\"the log was not read fast enough\"}",
                    NowMilliseconds());
    }
    WriteAll(shared->fd, text);
    lock.lock();
  }
  shared->finished = true;
  shared->done.notify_all();
}

LogWriter::LogWriter(int fd, size_t capacity, Metrics& metrics)
    : shared_(std::make_shared<Shared>()), metrics_(metrics) {
  shared_->fd = fd;
  shared_->capacity = capacity;
  thread_ = std::thread(WriteLines, shared_);
}

LogWriter::~LogWriter() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->stopping = true;
  shared_->wake.notify_all();
  const bool finished = shared_->done.wait_for(lock, kFlushTime, [&] { return shared_->finished; });
  lock.unlock();
  // A writer stuck on a reader that never reads holds its own reference to
  // what it shares, and ends with the process.
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void LogWriter::Write(std::string_view json) {
  std::string line = Timed(json, NowMilliseconds());
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->lines.size() < shared_->capacity) {
      shared_->lines.push_back(std::move(line));
      // The writer waits only for an empty queue; busy, it takes what
      // came meanwhile in one batch.
      if (shared_->lines.size() == 1) shared_->wake.notify_one();
      return;
    }
    ++shared_->dropped_unsaid;
  }
  metrics_.CountDroppedLogLine();
}

}  // namespace affiliate::serve
