/*
 * Reads the affiliate id from the last bytes of a file, and from its PE headers whether it is
 * signed, without checking that the signature is well formed.
 */
#include "affiliate/stamping/stamp_reading.h"

#include <algorithm>

#include "affiliate/stamp/stamp_tail.h"
#include "affiliate/stamping/pe_facts.h"
#include "stamping/planning/src/return_if_error.h"

namespace affiliate::stamping {

Status ReadStamp(const ByteSource& source, StampReading* reading) {
  *reading = StampReading{};
  PeFacts pe;
  AFFILIATE_RETURN_IF_ERROR(ReadPeFacts(source, &pe));
  reading->signed_file = pe.is_pe && pe.is_signed();
  const uint64_t size = source.Size();
  // A file shorter than the longest stamp is read whole, so the offset below cannot wrap: an empty
  // one gives length 0 at offset 0.
  const auto length = static_cast<size_t>(std::min<uint64_t>(size, stamp::kMaxStampLength));
  Bytes tail;
  AFFILIATE_RETURN_IF_ERROR(ReadBytes(source, size - length, length, &tail));
  // The DLL runs on Windows, whatever system this runs on.
  AffiliateId id;
  reading->stamped =
      stamp::IdAsLibraryReadsIt(tail.data(), tail.size(), stamp::ReadMode::kWindowsText, &id);
  reading->id.assign(id.bytes, IdLength(id));
  return {};
}

}  // namespace affiliate::stamping
