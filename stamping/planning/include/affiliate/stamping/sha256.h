// SHA-256 (FIPS 180-4), for the digest of a file that an index names. Pure
// computation, so that indexes are made the same way on every platform.
#ifndef AFFILIATE_STAMPING_SHA256_H_
#define AFFILIATE_STAMPING_SHA256_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace affiliate::stamping {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void Add(const void* data, size_t length);
  // The digest of everything added; the object is spent afterwards.
  Sha256Digest Finish();

 private:
  void Compress(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> block_{};
  size_t block_used_ = 0;
  uint64_t total_ = 0;
};

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_SHA256_H_
