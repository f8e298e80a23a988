// Indexes read back from arbitrary bytes: the reader never reads out of
// bounds (the sanitizers watch), and an index it accepts plans every ID the
// way a file would, with pieces that cover the result exactly once.
#include <cstdlib>

#include "affiliate/stamping/file_index.h"
#include "affiliate/stamping/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  affiliate::stamping::FileIndex index;
  if (!ReadIndex(data, size, &index).ok()) return 0;
  for (const char* id : {"", "FZ-1", "123456789"}) {
    affiliate::stamping::Plan plan;
    if (!PlanSet(index.parsed, id, &plan).ok()) abort();
    if (plan.original_size != index.parsed.size) abort();
    uint64_t at = 0;
    for (const auto& piece : PiecesOf(plan, 0, plan.new_size)) {
      if (piece.offset != at || piece.length == 0) abort();
      if (piece.from_original() && piece.offset + piece.length > plan.original_size) abort();
      at += piece.length;
    }
    if (at != plan.new_size) abort();
  }
  return 0;
}
