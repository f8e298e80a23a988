// A set of 64-bit numbers in one flat table (open addressing), for the
// pairs of a count and a client: 16 bytes or less a number, no allocation
// per insert.
#ifndef TOOLS_AFFILIATE_REPORT_NUMBER_SET_H_
#define TOOLS_AFFILIATE_REPORT_NUMBER_SET_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace affiliate::report {

class NumberSet {
 public:
  // True when `number` (below 2^64 - 1) was not in the set yet.
  bool Insert(uint64_t number);
  size_t size() const { return size_; }

 private:
  void Grow();

  // Slots hold number + 1, so that 0 marks an empty one.
  std::vector<uint64_t> slots_;
  size_t size_ = 0;
};

}  // namespace affiliate::report

#endif  // TOOLS_AFFILIATE_REPORT_NUMBER_SET_H_
