#include "tools/affiliate-serve/service/metrics.h"

namespace affiliate::serve {

namespace {

void Family(std::string* text, const char* name, const char* type, const char* help) {
  *text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void Sample(std::string* text, const char* name, uint64_t value) {
  *text += std::string(name) + " " + std::to_string(value) + "\n";
}

// A counter of attempts, by result.
void ResultSamples(std::string* text, const char* name, uint64_t ok, uint64_t failed) {
  *text += std::string(name) + "{result=\"ok\"} " + std::to_string(ok) + "\n";
  *text += std::string(name) + "{result=\"failed\"} " + std::to_string(failed) + "\n";
}

template <typename Counts>
void Count(Counts* counts, std::string_view product, unsigned status) {
  auto found = counts->find(product);
  if (found == counts->end()) {
    found = counts->emplace(std::string(product), std::map<unsigned, uint64_t>{}).first;
  }
  ++found->second[status];
}

template <typename Counts>
void Samples(std::string* text, const char* name, const Counts& counts) {
  for (const auto& product : counts) {
    for (const auto& status : product.second) {
      // Product names are letters, digits, '.', '_' and '-': nothing to escape.
      *text += std::string(name) + "{product=\"" + product.first + "\",status=\"" +
               std::to_string(status.first) + "\"} " + std::to_string(status.second) + "\n";
    }
  }
}

}  // namespace

void Metrics::CountRequest(std::string_view product, unsigned status) {
  const std::lock_guard<std::mutex> lock(mutex_);
  Count(&requests_, product, status);
}

void Metrics::CountCompletedDownload(std::string_view product, unsigned status) {
  const std::lock_guard<std::mutex> lock(mutex_);
  Count(&completed_downloads_, product, status);
}

std::string Metrics::Render() const {
  std::string text;
  Family(&text, "affiliate_serve_requests_total", "counter",
         "Requests answered, by product (empty: not a download) and status.");
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    Samples(&text, "affiliate_serve_requests_total", requests_);
    Family(&text, "affiliate_serve_downloads_completed_total", "counter",
           "Downloads (GET of a product) whose every byte was handed to the system, by product "
           "and status; a download cut short is not one.");
    Samples(&text, "affiliate_serve_downloads_completed_total", completed_downloads_);
  }
  Family(&text, "affiliate_serve_sent_bytes_total", "counter", "Bytes of response bodies sent.");
  Sample(&text, "affiliate_serve_sent_bytes_total", bytes_sent_);
  Family(&text, "affiliate_serve_connections_open", "gauge", "Client connections open now.");
  Sample(&text, "affiliate_serve_connections_open",
         static_cast<uint64_t>(connections_open_ < 0 ? 0 : connections_open_.load()));
  Family(&text, "affiliate_serve_connections_accepted_total", "counter",
         "Client connections accepted.");
  Sample(&text, "affiliate_serve_connections_accepted_total", connections_accepted_);
  Family(&text, "affiliate_serve_connections_refused_total", "counter",
         "Client connections refused by a connection limit.");
  Sample(&text, "affiliate_serve_connections_refused_total", connections_refused_);
  Family(&text, "affiliate_serve_reloads_total", "counter",
         "Reloads of the configuration and the product files, by result.");
  ResultSamples(&text, "affiliate_serve_reloads_total", reloads_, failed_reloads_);
  Family(&text, "affiliate_serve_file_reloads_total", "counter",
         "Product files opened again after they changed on disk, by result.");
  ResultSamples(&text, "affiliate_serve_file_reloads_total", file_reloads_, failed_file_reloads_);
  Family(&text, "affiliate_serve_log_lines_dropped_total", "counter",
         "Log lines dropped because the log was not read fast enough.");
  Sample(&text, "affiliate_serve_log_lines_dropped_total", log_lines_dropped_);
  Family(&text, "affiliate_serve_handler_failures_total", "counter",
         "Failures (exceptions) caught around the event loop; the server went on.");
  Sample(&text, "affiliate_serve_handler_failures_total", handler_failures_);
  return text;
}

}  // namespace affiliate::serve
