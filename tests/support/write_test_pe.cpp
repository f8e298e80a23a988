// Writes a small unsigned PE image for the shell tests to sign with a real
// signing tool: write_test_pe OUT [BODY_BYTES]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/signed_pe_builder.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: write_test_pe OUT [BODY_BYTES]\n", stderr);
    return 2;
  }
  affiliate::testing::Bytes image = affiliate::testing::MakePe({});
  // Some body after the headers, as a real program has.
  const size_t body = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4096;
  for (size_t i = 0; i < body; ++i) image.push_back(static_cast<uint8_t>(i * 131 + 7));
  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
