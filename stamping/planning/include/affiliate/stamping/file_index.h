// A file's index: what planning needs of it, its size and its SHA-256, in a
// versioned binary form, so that a host holding only the index can plan
// every ID's stamp without the file. Its layout, little-endian:
//
//   magic "\x89" "affidx\n"          8 bytes
//   format version                   4  (kIndexFormatVersion)
//   flags                            4  (none yet: zero)
//   file size                        8
//   file SHA-256                     32
//   checksum sum of the kept part    4  (a signed file with a PE checksum; else zero)
//   stretch count                    4
//   stretches: offset 8, length 4, the file's bytes there
//   SHA-256 of everything before     32
//
// The stretches are exactly the bytes the parse reads near the start and
// the end of the file, merged and in order, so one file has one index.
#ifndef AFFILIATE_STAMPING_FILE_INDEX_H_
#define AFFILIATE_STAMPING_FILE_INDEX_H_

#include <cstddef>
#include <cstdint>

#include "affiliate/stamping/byte_source.h"
#include "affiliate/stamping/bytes.h"
#include "affiliate/stamping/parsed_file.h"
#include "affiliate/stamping/sha256.h"
#include "affiliate/stamping/status.h"

namespace affiliate::stamping {

constexpr uint32_t kIndexFormatVersion = 1;

struct FileIndex {
  ParsedFile parsed;  // as ParseFile gives it for the file
  Sha256Digest sha256{};
};

// Parses and digests the file in one read of it, and refuses a file that
// cannot be stamped, as serving it would. `encoded` gets the index.
Status MakeIndex(const ByteSource& source, FileIndex* index, Bytes* encoded);

// Reads an index back, holding it to everything it says: a foreign,
// unknown, truncated or damaged index gets its own code (kNotAnIndex,
// kIndexVersion, kIndexTruncated, kIndexDamaged), never a wrong plan.
Status ReadIndex(const uint8_t* data, size_t size, FileIndex* index);

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_FILE_INDEX_H_
