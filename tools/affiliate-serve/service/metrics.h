// The server's counters, shown at /metrics in Prometheus' text format.
// Labels are product names from the configuration and status codes, never
// IDs, so their number stays small. Safe to use from several threads.
#ifndef TOOLS_AFFILIATE_SERVE_METRICS_H_
#define TOOLS_AFFILIATE_SERVE_METRICS_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace affiliate::serve {

class Metrics {
 public:
  // `product` is a configured name, or empty for other requests.
  void CountRequest(std::string_view product, unsigned status);
  // A download whose every byte went out (GET of a product, any status).
  void CountCompletedDownload(std::string_view product, unsigned status);
  void CountBytes(uint64_t bytes) { bytes_sent_ += bytes; }
  void ConnectionOpened() {
    ++connections_open_;
    ++connections_accepted_;
  }
  void ConnectionClosed() { --connections_open_; }
  void ConnectionRefused() { ++connections_refused_; }
  void CountReload(bool ok) { ++(ok ? reloads_ : failed_reloads_); }
  void CountFileReload(bool ok) { ++(ok ? file_reloads_ : failed_file_reloads_); }
  void CountDroppedLogLine() { ++log_lines_dropped_; }
  void CountHandlerFailure() { ++handler_failures_; }

  int64_t connections_open() const { return connections_open_; }
  std::string Render() const;

 private:
  mutable std::mutex mutex_;
  using ByProductAndStatus = std::map<std::string, std::map<unsigned, uint64_t>, std::less<>>;
  ByProductAndStatus requests_;
  ByProductAndStatus completed_downloads_;
  std::atomic<uint64_t> bytes_sent_{0};
  std::atomic<int64_t> connections_open_{0};
  std::atomic<uint64_t> connections_accepted_{0};
  std::atomic<uint64_t> connections_refused_{0};
  std::atomic<uint64_t> reloads_{0};
  std::atomic<uint64_t> failed_reloads_{0};
  std::atomic<uint64_t> file_reloads_{0};
  std::atomic<uint64_t> failed_file_reloads_{0};
  std::atomic<uint64_t> log_lines_dropped_{0};
  std::atomic<uint64_t> handler_failures_{0};
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_METRICS_H_
