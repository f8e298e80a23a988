// The PE image checksum: a 16-bit one's-complement-style sum of the file's
// little-endian words, with the CheckSum field taken as zero, plus the file's
// length.
#ifndef TOOLS_AFFILIATE_STAMP_PE_CHECKSUM_H_
#define TOOLS_AFFILIATE_STAMP_PE_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

namespace affiliate::stamp_tool {

class PeChecksum {
 public:
  // Adds bytes in file order; every piece but the last has an even length.
  void Add(const uint8_t* data, size_t length);
  uint32_t Finish(uint64_t file_length) const;

 private:
  uint32_t sum_ = 0;
};

}  // namespace affiliate::stamp_tool

#endif  // TOOLS_AFFILIATE_STAMP_PE_CHECKSUM_H_
