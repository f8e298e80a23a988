// What must change in a file for it to carry an ID, or no stamp: a plan of
// edits against the file as it was parsed. The result is the original's
// first `keep` bytes with `patches` laid over them, followed by `tail`.
#ifndef AFFILIATE_STAMPING_PLAN_H_
#define AFFILIATE_STAMPING_PLAN_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "affiliate/stamping/byte_source.h"
#include "affiliate/stamping/bytes.h"
#include "affiliate/stamping/parsed_file.h"
#include "affiliate/stamping/status.h"

namespace affiliate::stamping {

struct Patch {
  uint64_t offset = 0;
  Bytes original;  // the bytes there before the edit
  Bytes bytes;     // the bytes there after it
};

struct Plan {
  uint64_t original_size = 0;
  uint64_t new_size = 0;
  uint64_t keep = 0;           // the original's bytes before this offset stay, but for patches
  std::vector<Patch> patches;  // in [0, keep), in ascending order, not overlapping
  Bytes original_tail;         // the original's bytes [keep, original_size)
  Bytes tail;                  // the result's bytes [keep, new_size)
  bool signed_file = false;    // the stamp lives inside the Authenticode signature
  Bytes previous_stamp;        // ID, digit and marker of the stamp the file carried, if any

  // False when the result is the original (clearing a file without a stamp).
  bool changes_file() const;
};

// The plan that gives the file a stamp of `id`, replacing any stamp it has.
// Checks the ID (kBadId) and refuses files it could not give back by
// clearing: inconsistent headers, a table that does not end the file, a
// signature it does not understand, a wrong checksum.
Status PlanSet(const ParsedFile& parsed, std::string_view id, Plan* plan);

// The plan that removes the stamp and gives back the file as it was before
// it was set. A file without a stamp gets a plan that changes nothing.
Status PlanClear(const ParsedFile& parsed, Plan* plan);

// The bytes of the result in [offset, offset + length), from the original
// and the plan.
Status ReadResult(const ByteSource& original, const Plan& plan, uint64_t offset, void* data,
                  size_t length);

// A stretch of the result: either the original's bytes at the same offset,
// or bytes the plan holds.
struct Piece {
  uint64_t offset = 0;  // in the result, and in the original when from_original
  uint64_t length = 0;
  const uint8_t* bytes = nullptr;  // null: take the original's bytes

  bool from_original() const { return bytes == nullptr; }
};

// The result's bytes [begin, end) as pieces in order, so that the unchanged
// stretches can be copied straight from the original. The pieces point into
// `plan`, which must outlive them.
std::vector<Piece> PiecesOf(const Plan& plan, uint64_t begin, uint64_t end);

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_PLAN_H_
