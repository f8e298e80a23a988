#include "tools/affiliate-serve/catalog/plan_cache.h"

namespace affiliate::serve {

std::shared_ptr<const StampedVersion> PlanCache::Find(std::string_view id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = by_id_.find(id);
  if (found == by_id_.end()) return nullptr;
  recent_.splice(recent_.begin(), recent_, found->second);
  return found->second->second;
}

void PlanCache::Insert(const std::string& id, std::shared_ptr<const StampedVersion> version) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (capacity_ == 0 || by_id_.count(id) != 0) return;
  recent_.emplace_front(id, std::move(version));
  // The key views the string the list holds, which stays where it is.
  by_id_.emplace(recent_.front().first, recent_.begin());
  if (recent_.size() > capacity_) {
    by_id_.erase(recent_.back().first);
    recent_.pop_back();
  }
}

}  // namespace affiliate::serve
