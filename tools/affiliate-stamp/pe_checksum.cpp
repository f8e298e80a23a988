#include "tools/affiliate-stamp/pe_checksum.h"

namespace affiliate::stamp_tool {

void PeChecksum::Add(const uint8_t* data, size_t length) {
  uint64_t sum = sum_;
  size_t i = 0;
  for (; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] | (data[i + 1] << 8));
  if (i < length) sum += data[i];  // an odd last byte counts as a word with a zero high byte
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  sum_ = static_cast<uint32_t>(sum);
}

uint32_t PeChecksum::Finish(uint64_t file_length) const {
  return static_cast<uint32_t>(sum_ + file_length);
}

}  // namespace affiliate::stamp_tool
