// Writes a small unsigned PE32 image (the test builder's) followed by
// OVERLAY_BYTES pseudo-random bytes, for signing tools to sign.
//
// Usage: write_unsigned_pe OUT [OVERLAY_BYTES]
#include <cstdio>
#include <cstdlib>
#include <random>

#include "tests/support/signed_pe_builder.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: write_unsigned_pe OUT [OVERLAY_BYTES]\n", stderr);
    return 2;
  }
  const unsigned long long overlay = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 0;
  affiliate::testing::Bytes image = affiliate::testing::MakePe({});
  std::mt19937_64 random(overlay);
  for (unsigned long long i = 0; i < overlay; ++i) {
    image.push_back(static_cast<uint8_t>(random()));
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
