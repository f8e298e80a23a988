// The stamping library's plans on arbitrary files: it never reads or writes
// out of bounds (the sanitizers watch), and what it accepts it stamps so that
// the library reads the ID from a real file, and clears back to the same
// bytes; its pieces make the same bytes as its reads.
#include <cstdlib>
#include <string>

#include "affiliate/stamp/stamp_reader.h"
#include "affiliate/stamping/plan.h"
#include "tests/fuzz/fuzz_file.h"

namespace {

using affiliate::stamping::Bytes;
using affiliate::stamping::MemoryByteSource;
using affiliate::stamping::ParsedFile;
using affiliate::stamping::Plan;

constexpr char kId[] = "FZ-1";

bool Apply(const Bytes& original, const Plan& plan, Bytes* result) {
  result->assign(static_cast<size_t>(plan.new_size), 0);
  if (!ReadResult(MemoryByteSource(original), plan, 0, result->data(), result->size()).ok()) {
    return false;
  }
  Bytes from_pieces;
  for (const auto& piece : PiecesOf(plan, 0, plan.new_size)) {
    const uint8_t* bytes = piece.from_original() ? original.data() + piece.offset : piece.bytes;
    from_pieces.insert(from_pieces.end(), bytes, bytes + piece.length);
  }
  return from_pieces == *result;
}

bool Parse(const Bytes& file, ParsedFile* parsed) {
  return ParseFile(MemoryByteSource(file), parsed).ok();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes original(data, data + size);
  ParsedFile parsed;
  if (!Parse(original, &parsed)) abort();
  Plan set;
  if (!PlanSet(parsed, kId, &set).ok()) return 0;
  Bytes stamped;
  if (!Apply(original, set, &stamped)) abort();
  const std::string after(stamped.begin(), stamped.end());
  if (after.size() < 8 || after.compare(after.size() - 8, 8, "FZ-14aff") != 0) abort();
  affiliate::fuzzing::WriteScratch(stamped.data(), stamped.size());
  affiliate::AffiliateId id;
  if (!affiliate::stamp::ReadStamp(affiliate::fuzzing::ScratchPath().c_str(), &id) ||
      std::string(id.bytes) != kId) {
    abort();
  }

  Plan clear;
  if (!Parse(stamped, &parsed) || !PlanClear(parsed, &clear).ok() || !clear.changes_file()) abort();
  Bytes cleared;
  if (!Apply(stamped, clear, &cleared)) abort();
  // Clearing the stamped file gives what clearing the original gives: the
  // original itself when it had no stamp.
  Bytes expected = original;
  if (!set.previous_stamp.empty()) {
    Plan clear_original;
    if (!Parse(original, &parsed) || !PlanClear(parsed, &clear_original).ok() ||
        !Apply(original, clear_original, &expected)) {
      abort();
    }
  }
  if (cleared != expected) abort();
  return 0;
}
