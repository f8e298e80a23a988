/*
 * Counts connections, refusals and claims under one mutex, and hands out Ticket and ClientSlot
 * objects that give their share back when destroyed. Admit issues a ticket, Register ties a number
 * to a connection that DrainAll can reach, and the last counted ticket released during a drain
 * triggers the stored callback. Callbacks and Drain run after the mutex is unlocked, so they can
 * call the tracker again without deadlock.
 */
#include "tools/affiliate-serve/admission/connection_tracker.h"

#include <vector>

namespace affiliate::serve {

ConnectionTracker::Ticket::~Ticket() { Release(); }

ConnectionTracker::Ticket::Ticket(Ticket&& other) noexcept
    : tracker_(other.tracker_),
      number_(other.number_),
      address_(std::move(other.address_)),
      refusal_(other.refusal_) {
  // A null tracker marks the moved-from ticket as empty, so the place is given back once, by the
  // new owner.
  other.tracker_ = nullptr;
}

ConnectionTracker::Ticket& ConnectionTracker::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // The place held so far goes back before its number and address are overwritten.
    Release();
    tracker_ = other.tracker_;
    number_ = other.number_;
    address_ = std::move(other.address_);
    refusal_ = other.refusal_;
    other.tracker_ = nullptr;
  }
  return *this;
}

void ConnectionTracker::Ticket::Release() {
  if (tracker_ != nullptr) tracker_->Release(number_, address_, refusal_);
  tracker_ = nullptr;
}

ConnectionTracker::ClientSlot::~ClientSlot() {
  if (tracker_ != nullptr) tracker_->ReleaseSlot(address_);
}

ConnectionTracker::ClientSlot::ClientSlot(ClientSlot&& other) noexcept
    : tracker_(other.tracker_), address_(std::move(other.address_)) {
  other.tracker_ = nullptr;
}

ConnectionTracker::ClientSlot& ConnectionTracker::ClientSlot::operator=(
    ClientSlot&& other) noexcept {
  if (this != &other) {
    if (tracker_ != nullptr) tracker_->ReleaseSlot(address_);
    tracker_ = other.tracker_;
    address_ = std::move(other.address_);
    other.tracker_ = nullptr;
  }
  return *this;
}

ConnectionTracker::ClientSlot ConnectionTracker::Claim(const std::string& client,
                                                       size_t max_per_address) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Claims and admitted connections share this count per address. The lookup creates a missing
  // entry at 0, which is removed again below if the limit is 0.
  size_t& from_client = per_address_[client];
  if (from_client >= max_per_address) {
    if (from_client == 0) per_address_.erase(client);
    return {};
  }
  ++from_client;
  return {this, client};
}

void ConnectionTracker::ReleaseAddress(const std::string& address) {
  // The caller must hold mutex_, which is not recursive. Entries are erased at zero, so the map
  // holds only addresses in use.
  const auto found = per_address_.find(address);
  if (found != per_address_.end() && --found->second == 0) per_address_.erase(found);
}

void ConnectionTracker::ReleaseSlot(const std::string& address) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ReleaseAddress(address);
}

ConnectionTracker::Ticket ConnectionTracker::Admit(const std::string& address, size_t max_total,
                                                   size_t max_per_address, size_t max_refusals) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (draining_) return {};
  // An empty address has no count of its own and adds only to the total.
  const auto found = address.empty() ? per_address_.end() : per_address_.find(address);
  const size_t from_address = found == per_address_.end() ? 0 : found->second;
  // Past a limit, the caller gets a ticket marked as a refusal while fewer than `max_refusals` are
  // out, and an empty one after that. Refusals add nothing to total_, so they do not hold up a
  // drain.
  if (total_ >= max_total || from_address >= max_per_address) {
    if (refusals_ >= max_refusals) return {};
    ++refusals_;
    return {this, next_number_++, address, true};
  }
  if (!address.empty()) ++per_address_[address];
  ++total_;
  return {this, next_number_++, address, false};
}

void ConnectionTracker::Register(uint64_t number, std::weak_ptr<Drainable> connection) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The weak pointer does not keep the connection alive.
  open_[number] = std::move(connection);
}

void ConnectionTracker::Release(uint64_t number, const std::string& address, bool refusal) {
  std::function<void()> on_empty;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (refusal) {
      --refusals_;
      return;
    }
    open_.erase(number);
    if (!address.empty()) ReleaseAddress(address);
    --total_;
    // Moved out under the lock, so the callback runs at most once.
    if (draining_ && total_ == 0) on_empty = std::move(on_empty_);
  }
  if (on_empty) on_empty();
}

void ConnectionTracker::DrainAll(std::function<void()> on_empty) {
  std::vector<std::shared_ptr<Drainable>> connections;
  std::function<void()> run_now;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Set under the same lock as the check of total_, so no connection can be admitted between the
    // two.
    draining_ = true;
    if (total_ == 0) {
      run_now = std::move(on_empty);
    } else {
      on_empty_ = std::move(on_empty);
      for (const auto& entry : open_) {
        // The strong pointers keep connections alive until Drain is called below; those already
        // gone are skipped.
        if (std::shared_ptr<Drainable> connection = entry.second.lock()) {
          connections.push_back(std::move(connection));
        }
      }
    }
  }
  if (run_now) run_now();
  for (const std::shared_ptr<Drainable>& connection : connections) connection->Drain();
}

void ConnectionTracker::StopWaiting() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Only the callback is dropped: draining_ stays set, so Admit keeps returning empty tickets.
  on_empty_ = nullptr;
}

size_t ConnectionTracker::open() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

}  // namespace affiliate::serve
