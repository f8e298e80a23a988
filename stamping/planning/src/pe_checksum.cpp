#include "stamping/planning/src/pe_checksum.h"

namespace affiliate::stamping::internal {

namespace {

// Adding with end-around carry is adding modulo 0xFFFF, with 0xFFFF kept
// for a non-zero sum: folding the carries gives that for any grouping.
uint16_t Fold(uint64_t sum) {
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

}  // namespace

void PeChecksum::Add(uint64_t file_offset, const uint8_t* data, size_t length) {
  uint64_t sum = sum_;
  size_t i = 0;
  if (length > 0 && file_offset % 2 == 1) sum += uint64_t{data[i++]} << 8;
  // 2^48 words of 0xFFFF fit the 64-bit sum; no file comes near.
  for (; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] | (data[i + 1] << 8));
  if (i < length) sum += data[i];  // the low half of a word that the next bytes complete
  sum_ = Fold(sum);
}

void PeChecksum::Add(const PeChecksum& other) { sum_ = Fold(uint64_t{sum_} + other.sum_); }

uint32_t PeChecksum::Finish(uint64_t file_length) const {
  return static_cast<uint32_t>(sum_ + file_length);
}

}  // namespace affiliate::stamping::internal
