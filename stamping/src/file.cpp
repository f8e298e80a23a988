/*
 * Builds exact reads, whole-file copies and an end-of-file check from the smaller operations a
 * File supplies: ReadUpTo, WriteAt and CurrentSize. CopyFrom reads through ReadAt, so a source
 * that ends early stops the copy with kFileChanged, after earlier chunks have already been
 * written.
 */
#include "affiliate/stamping/file.h"

#include <algorithm>
#include <string>

#include "stamping/planning/src/return_if_error.h"

namespace affiliate::stamping {

Status File::ReadAt(uint64_t offset, void* data, size_t length) const {
  size_t got = 0;
  AFFILIATE_RETURN_IF_ERROR(ReadUpTo(offset, data, length, &got));
  // ReadUpTo reports a short read through `got`, not as a failure: 3 bytes got of 10 at offset 100
  // fail here, naming byte 103.
  if (got != length) {
    return Status(ErrorCode::kFileChanged, "it ended at byte " + std::to_string(offset + got) +
                                               ", before the bytes that were to be read");
  }
  return {};
}

Status File::CopyFrom(const File& source, uint64_t length) {
  // A length of 0 gives an empty buffer and skips the loop; 2.5 MiB gives a 1 MiB buffer and
  // chunks of 1, 1 and 0.5 MiB.
  Bytes buffer(static_cast<size_t>(std::min<uint64_t>(length, 1 << 20)));
  for (uint64_t at = 0; at < length;) {
    const auto chunk = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - at));
    AFFILIATE_RETURN_IF_ERROR(source.ReadAt(at, buffer.data(), chunk));
    AFFILIATE_RETURN_IF_ERROR(WriteAt(at, buffer.data(), chunk));
    at += chunk;
  }
  return {};
}

Status CheckEndsAt(const File& file, uint64_t size) {
  uint8_t byte = 0;
  size_t got = 0;
  // Asks for one byte just past the end: `got` stays 0 where the file does end at `size`.
  AFFILIATE_RETURN_IF_ERROR(file.ReadUpTo(size, &byte, 1, &got));
  // Looked at after the read, so that a file growing meanwhile is not taken
  // for one whose size was wrong all along.
  uint64_t now = 0;
  AFFILIATE_RETURN_IF_ERROR(file.CurrentSize(&now));
  if (now != size) {
    return Status(ErrorCode::kFileChanged, "its size changed from " + std::to_string(size) +
                                               " to " + std::to_string(now) +
                                               " bytes while it was read");
  }
  if (got != 0) {
    return Status(ErrorCode::kNotRegularFile,
                  "it holds more bytes than the " + std::to_string(size) +
                      " its size says, as a pseudo-file does; refusing it");
  }
  return {};
}

}  // namespace affiliate::stamping
