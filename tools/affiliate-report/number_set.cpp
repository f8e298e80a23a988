/*
 * Stores distinct numbers in a table whose size is a power of two, probed linearly. Insert grows
 * the table before probing if it would get more than half full, so a probe for a new number meets
 * an empty slot and ends.
 */
#include "tools/affiliate-report/number_set.h"

#include <utility>

namespace affiliate::report {

namespace {

// splitmix64's finalizer: neighbouring numbers land far apart.
uint64_t Mixed(uint64_t number) {
  number = (number ^ (number >> 30)) * 0xbf58476d1ce4e5b9ULL;
  number = (number ^ (number >> 27)) * 0x94d049bb133111ebULL;
  return number ^ (number >> 31);
}

bool InsertInto(std::vector<uint64_t>& slots, uint64_t stored) {
  // With 1024 slots the mask is 1023, and the slot after 1023 is 0.
  const size_t mask = slots.size() - 1;
  for (size_t at = Mixed(stored) & mask;; at = (at + 1) & mask) {
    if (slots[at] == stored) return false;
    if (slots[at] == 0) {
      slots[at] = stored;
      return true;
    }
  }
}

}  // namespace

void NumberSet::Grow() {
  std::vector<uint64_t> old =
      std::exchange(slots_, std::vector<uint64_t>(slots_.empty() ? 1024 : slots_.size() * 2));
  // A slot depends on the mask, so doubling the table means placing each number anew.
  for (const uint64_t stored : old) {
    if (stored != 0) InsertInto(slots_, stored);
  }
}

bool NumberSet::Insert(uint64_t number) {
  // At most half full, so that probes stay short.
  if (2 * (size_ + 1) > slots_.size()) Grow();
  const bool inserted = InsertInto(slots_, number + 1);
  size_ += inserted ? 1 : 0;
  return inserted;
}

}  // namespace affiliate::report
