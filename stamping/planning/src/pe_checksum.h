// The PE image checksum: the file's 16-bit little-endian words added with
// end-around carry, the CheckSum field taken as zero, plus the file's length.
// Sums of separate stretches combine, so the sum over the part of a file an
// edit keeps is taken once and reused for any new tail.
#ifndef STAMPING_PLANNING_SRC_PE_CHECKSUM_H_
#define STAMPING_PLANNING_SRC_PE_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

namespace affiliate::stamping::internal {

class PeChecksum {
 public:
  PeChecksum() = default;
  explicit PeChecksum(uint16_t sum) : sum_(sum) {}

  // Adds the bytes that stand at `file_offset` in the file: a byte at an odd
  // offset is the high half of its word.
  void Add(uint64_t file_offset, const uint8_t* data, size_t length);
  void Add(const PeChecksum& other);
  uint16_t sum() const { return sum_; }
  uint32_t Finish(uint64_t file_length) const;

 private:
  uint16_t sum_ = 0;
};

}  // namespace affiliate::stamping::internal

#endif  // STAMPING_PLANNING_SRC_PE_CHECKSUM_H_
