// What every connection of the server shares: the current catalog, the
// counters and the open connections. Safe to use from several threads.
#ifndef TOOLS_AFFILIATE_SERVE_SERVER_STATE_H_
#define TOOLS_AFFILIATE_SERVE_SERVER_STATE_H_

#include <memory>
#include <mutex>
#include <utility>

#include "tools/affiliate-serve/catalog.h"
#include "tools/affiliate-serve/connection_tracker.h"
#include "tools/affiliate-serve/metrics.h"

namespace affiliate::serve {

class ServerState {
 public:
  explicit ServerState(std::shared_ptr<const Catalog> catalog) : catalog_(std::move(catalog)) {}

  std::shared_ptr<const Catalog> catalog() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return catalog_;
  }
  void set_catalog(std::shared_ptr<const Catalog> catalog) {
    const std::lock_guard<std::mutex> lock(mutex_);
    catalog_ = std::move(catalog);
  }

  Metrics& metrics() { return metrics_; }
  ConnectionTracker& connections() { return connections_; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Catalog> catalog_;
  Metrics metrics_;
  ConnectionTracker connections_;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_SERVER_STATE_H_
