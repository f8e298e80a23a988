// The most recently used stamped versions of one file, by ID, so that the
// downloads of a popular ID share one plan; bounded, so that many IDs cost
// at most `capacity` plans. Safe to use from several threads.
#ifndef TOOLS_AFFILIATE_SERVE_PLAN_CACHE_H_
#define TOOLS_AFFILIATE_SERVE_PLAN_CACHE_H_

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "affiliate/stamping/plan.h"

namespace affiliate::serve {

// What a download of one ID sends: the plan over the original, and the
// ETag of its result.
struct StampedVersion {
  stamping::Plan plan;
  std::string etag;
};

class PlanCache {
 public:
  explicit PlanCache(size_t capacity) : capacity_(capacity) {}

  std::shared_ptr<const StampedVersion> Find(std::string_view id);
  void Insert(const std::string& id, std::shared_ptr<const StampedVersion> version);

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const StampedVersion>>;

  size_t capacity_;
  std::mutex mutex_;
  std::list<Entry> recent_;  // most recent first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> by_id_;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_PLAN_CACHE_H_
