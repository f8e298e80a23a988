// The stamping tool on arbitrary files: it never reads or writes out of
// bounds (the sanitizers watch), what it refuses it leaves unchanged, and
// what it accepts it stamps so that the library reads the ID, and clears
// back to the same bytes.
#include <cstdlib>
#include <string>

#include "affiliate/stamp/stamp_reader.h"
#include "tests/fuzz/fuzz_file.h"
#include "tools/affiliate-stamp/stamp_file.h"

namespace {

using affiliate::stamp_tool::RandomAccessFile;
using affiliate::stamp_tool::StampChange;
using affiliate::stamp_tool::Status;

constexpr char kId[] = "FZ-1";

template <typename Edit>
Status OnScratch(Edit edit, StampChange* change) {
  RandomAccessFile file;
  Status status = file.Open(affiliate::fuzzing::ScratchPath(), true);
  if (status.ok()) status = edit(file, change);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string original(reinterpret_cast<const char*>(data), size);
  affiliate::fuzzing::WriteScratch(data, size);

  StampChange set;
  const Status stamped = OnScratch(
      [](RandomAccessFile& file, StampChange* change) {
        return affiliate::stamp_tool::SetStamp(file, kId, change);
      },
      &set);
  if (!stamped.ok()) {
    if (affiliate::fuzzing::ReadScratch() != original) abort();
    return 0;
  }
  const std::string after = affiliate::fuzzing::ReadScratch();
  if (after.size() < 8 || after.compare(after.size() - 8, 8, "FZ-14aff") != 0) abort();
  affiliate::AffiliateId id;
  if (!affiliate::stamp::ReadStamp(affiliate::fuzzing::ScratchPath().c_str(), &id) ||
      std::string(id.bytes) != kId) {
    abort();
  }

  StampChange clear;
  const Status cleared =
      OnScratch([](RandomAccessFile& file,
                   StampChange* change) { return affiliate::stamp_tool::ClearStamp(file, change); },
                &clear);
  if (!cleared.ok() || !clear.changed) abort();
  if (!set.had_stamp() && affiliate::fuzzing::ReadScratch() != original) abort();
  return 0;
}
