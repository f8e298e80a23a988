// The library's reader, seeking in a real file, against the tools' reading
// of the same tail bytes: both must see the same stamp and the same ID.
#include <cstring>

#include "affiliate/stamp/stamp_reader.h"
#include "affiliate/stamp/stamp_tail.h"
#include "tests/fuzz/fuzz_file.h"

#ifdef _WIN32
constexpr auto kReadMode = affiliate::stamp::ReadMode::kWindowsText;
#else
constexpr auto kReadMode = affiliate::stamp::ReadMode::kBinary;
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using affiliate::AffiliateId;
  namespace stamp = affiliate::stamp;
  affiliate::fuzzing::WriteScratch(data, size);

  AffiliateId from_file;
  const bool stamped = stamp::ReadStamp(affiliate::fuzzing::ScratchPath().c_str(), &from_file);
  const size_t tail_length = size < stamp::kMaxStampLength ? size : stamp::kMaxStampLength;
  AffiliateId from_tail;
  const bool expected =
      stamp::IdAsLibraryReadsIt(data + size - tail_length, tail_length, kReadMode, &from_tail);
  if (stamped != expected) abort();
  if (stamped && std::memcmp(from_file.bytes, from_tail.bytes, sizeof from_file.bytes) != 0)
    abort();
  if (stamped && from_file.bytes[stamp::kMaxIdLength] != '\0') abort();
  return 0;
}
