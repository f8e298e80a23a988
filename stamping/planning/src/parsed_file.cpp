/*
 * Parses a file in two steps. ParseLayout gathers the PE facts, the file's tail and, where a
 * consistent certificate table ends the file, its last certificate; SumKeptPart then reads all
 * that lies before that certificate to sum it. FinishChecksum turns the sum into the file's
 * checksum without reading the file. A returned Status reports a failed read, while faults in the
 * file are recorded in the parsed data and the parse still succeeds.
 */
#include "affiliate/stamping/parsed_file.h"

#include <algorithm>

#include "affiliate/stamp/stamp_format.h"
#include "stamping/planning/src/le.h"
#include "stamping/planning/src/parse_steps.h"
#include "stamping/planning/src/pe_checksum.h"
#include "stamping/planning/src/pe_layout.h"
#include "stamping/planning/src/return_if_error.h"
#include "stamping/planning/src/signature_stamp.h"

namespace affiliate::stamping {

namespace internal {

namespace {

constexpr size_t kChecksumChunk = 1 << 20;

Status Inconsistent(const std::string& what) {
  return Status(ErrorCode::kInconsistentHeaders, "inconsistent certificate table: " + what);
}

// Zeroes the part of the field at `field_offset` (4 bytes) that falls inside
// `chunk`, which holds the file from `chunk_start` on.
void ZeroField(Bytes& chunk, uint64_t chunk_start, uint64_t field_offset) {
  // Goes byte by byte because a field may straddle two chunks: with chunks of 0x100000 bytes, a
  // field at 0xFFFFE has two bytes zeroed in the first chunk and two in the next.
  for (uint64_t at = field_offset; at < field_offset + 4; ++at) {
    if (at >= chunk_start && at - chunk_start < chunk.size()) {
      chunk[static_cast<size_t>(at - chunk_start)] = 0;
    }
  }
}

// Walks the table to its last entry, which must be a PKCS#7 SignedData
// followed by nothing but zero padding to the end of the table, and fills
// `last` with it; what is wrong with it goes to last->problem.
Status ReadLastCertificate(const ByteSource& source, const PeFacts& pe, LastCertificate* last) {
  const uint64_t table_end = pe.table_end();
  uint64_t offset = pe.table_offset;
  uint8_t header[kCertificateHeaderLength];
  uint32_t length = 0;
  for (;;) {
    // The subtraction cannot wrap: the loop goes on only with an offset below table_end.
    if (table_end - offset < kCertificateHeaderLength) {
      last->problem = Inconsistent("truncated entry");
      return {};
    }
    AFFILIATE_RETURN_IF_ERROR(source.ReadAt(offset, header, sizeof header));
    length = Le32(header);
    if (length < kCertificateHeaderLength || length > table_end - offset) {
      last->problem = Inconsistent("an entry's length does not fit the table");
      return {};
    }
    // Entries start on 8-byte boundaries: a length of 13 moves on by 16. The sum is in 64 bits, so
    // rounding up a length near 2^32 does not wrap.
    const uint64_t next = offset + ((uint64_t{length} + 7) & ~uint64_t{7});
    // On leaving, offset, header and length still describe the last entry, and the checks below
    // rely on that.
    if (next >= table_end) break;
    offset = next;
  }
  last->offset = offset;
  if (Le16(header + 4) != kCertificateRevision2 ||
      Le16(header + 6) != kCertificateTypePkcsSignedData) {
    last->problem = Status(ErrorCode::kNotAuthenticode,
                           "the last certificate is not an Authenticode PKCS#7 signature");
    return {};
  }
  // Tested before the entry is read, which bounds the memory a length field can claim.
  if (length > kMaxCertificateLength) {
    last->problem = Inconsistent("a certificate of over 64 MiB");
    return {};
  }
  // The entry's length covers its padding up to the end of the table, as
  // signing tools write it; that form is the one clear gives back.
  if (offset + length != table_end || length % 8 != 0) {
    last->problem = Inconsistent("the last entry's length does not reach the end of the table");
    return {};
  }
  AFFILIATE_RETURN_IF_ERROR(
      ReadBytes(source, offset, static_cast<size_t>(table_end - offset), &last->entry));
  Bytes blob(last->entry.begin() + kCertificateHeaderLength, last->entry.end());
  size_t signature_length = 0;
  last->problem = SignatureLength(blob, &signature_length);
  if (!last->problem.ok()) return {};
  const size_t padding = blob.size() - signature_length;
  // A signature of 1237 bytes in a blob of 1240 leaves 3 bytes, which must be zero. Eight or more
  // would be beyond what alignment needs.
  if (padding >= 8 || !std::all_of(blob.begin() + static_cast<long>(signature_length), blob.end(),
                                   [](uint8_t byte) { return byte == 0; })) {
    last->problem = Status(ErrorCode::kBadPadding,
                           "bytes other than up to 7 zero bytes of padding follow the signature");
    return {};
  }
  blob.resize(signature_length);
  last->pkcs7 = std::move(blob);
  return {};
}

}  // namespace

bool NeedsKeptSum(const ParsedFile& parsed) {
  // The sum is for stamping, which refuses a signature it cannot read anyway.
  return parsed.certificate && parsed.certificate->problem.ok() && parsed.pe.checksum != 0;
}

Status SumKeptPart(const ByteSource& source, ParsedFile* parsed) {
  const PeFacts& pe = parsed->pe;
  // The certificate must be present, so callers ask NeedsKeptSum first.
  LastCertificate& last = *parsed->certificate;
  PeChecksum sum;
  Bytes chunk;
  for (uint64_t start = 0; start < last.offset; start += chunk.size()) {
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(kChecksumChunk, last.offset - start)));
    AFFILIATE_RETURN_IF_ERROR(source.ReadAt(start, chunk.data(), chunk.size()));
    ZeroField(chunk, start, pe.checksum_offset);
    // The table's size changes when the last certificate does, so it is left out of the kept sum
    // and FinishChecksum adds its current value. The checksum field above counts as zero by
    // definition.
    ZeroField(chunk, start, pe.certificate_entry_offset + kTableSizeFieldOffset);
    sum.Add(start, chunk.data(), chunk.size());
  }
  last.kept_sum = sum.sum();
  FinishChecksum(parsed);
  return {};
}

void FinishChecksum(ParsedFile* parsed) {
  const PeFacts& pe = parsed->pe;
  LastCertificate& last = *parsed->certificate;
  // Continues from the kept sum with the two parts left out of it, the table size and the last
  // entry. It needs kept_sum, entry and the PE facts to be set.
  PeChecksum sum(last.kept_sum);
  uint8_t table_size[4];
  PutLe32(table_size, pe.table_size);
  sum.Add(pe.certificate_entry_offset + kTableSizeFieldOffset, table_size, sizeof table_size);
  sum.Add(last.offset, last.entry.data(), last.entry.size());
  last.computed_checksum = sum.Finish(parsed->size);
}

Status ParseLayout(const ByteSource& source, ParsedFile* parsed) {
  *parsed = ParsedFile{};
  parsed->size = source.Size();
  AFFILIATE_RETURN_IF_ERROR(ReadPeFacts(source, &parsed->pe));
  // A file shorter than a full stamp is taken whole, so the start offset below cannot wrap.
  const auto tail_length =
      static_cast<size_t>(std::min<uint64_t>(parsed->size, stamp::kMaxStampLength));
  AFFILIATE_RETURN_IF_ERROR(
      ReadBytes(source, parsed->size - tail_length, tail_length, &parsed->tail));

  const PeFacts& pe = parsed->pe;
  if (!pe.is_pe || !pe.inconsistency.empty() || !pe.is_signed() || pe.table_end() != parsed->size) {
    return {};
  }
  // The certificate is created before it is read, so its presence does not mean it is usable;
  // problem tells that.
  return ReadLastCertificate(source, pe, &parsed->certificate.emplace());
}

}  // namespace internal

Status ParseFile(const ByteSource& source, ParsedFile* parsed) {
  AFFILIATE_RETURN_IF_ERROR(internal::ParseLayout(source, parsed));
  if (internal::NeedsKeptSum(*parsed))
    AFFILIATE_RETURN_IF_ERROR(internal::SumKeptPart(source, parsed));
  return {};
}

}  // namespace affiliate::stamping
