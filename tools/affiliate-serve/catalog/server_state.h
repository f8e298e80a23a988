// What every connection of the server shares: the current catalog, the
// counters, the log and the open connections. Safe to use from several
// threads.
#ifndef TOOLS_AFFILIATE_SERVE_SERVER_STATE_H_
#define TOOLS_AFFILIATE_SERVE_SERVER_STATE_H_

#include <memory>
#include <mutex>
#include <utility>

#include "tools/affiliate-serve/admission/connection_tracker.h"
#include "tools/affiliate-serve/catalog/catalog.h"
#include "tools/affiliate-serve/service/log_writer.h"
#include "tools/affiliate-serve/service/metrics.h"

namespace affiliate::serve {

class ServerState {
 public:
  // The log goes to `log_fd` (stderr), which it does not own.
  ServerState(std::shared_ptr<const Catalog> catalog, int log_fd)
      : catalog_(std::move(catalog)), log_(log_fd, kLogLines, metrics_) {}

  std::shared_ptr<const Catalog> catalog() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return catalog_;
  }
  void set_catalog(std::shared_ptr<const Catalog> catalog) {
    const std::lock_guard<std::mutex> lock(mutex_);
    catalog_ = std::move(catalog);
  }

  Metrics& metrics() { return metrics_; }
  LogWriter& log() { return log_; }
  ConnectionTracker& connections() { return connections_; }
  // The connections of /metrics' own listener, apart from the limits of
  // the public ones, so that a flood of clients leaves monitoring a way in.
  ConnectionTracker& metrics_connections() { return metrics_connections_; }

 private:
  // Lines waiting for a slow reader of the log: some megabytes at most.
  static constexpr size_t kLogLines = 8192;

  mutable std::mutex mutex_;
  std::shared_ptr<const Catalog> catalog_;
  Metrics metrics_;
  LogWriter log_;  // counts its dropped lines in metrics_
  ConnectionTracker connections_;
  ConnectionTracker metrics_connections_;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_SERVER_STATE_H_
