/*
 * Reads the facts about a PE file that stamping needs: where the checksum and the Certificate
 * Table entry stand, and what they hold. ReadPeFacts follows the headers from the DOS header to
 * the optional header, checking that each part fits the file before reading it, and
 * ReadOptionalHeader interprets the last of them. A file that is no PE leaves is_pe false, and a
 * malformed one gets a text in inconsistency; a non-OK status comes from a failed read.
 */
#include "affiliate/stamping/pe_facts.h"

#include <algorithm>

#include "stamping/planning/src/le.h"
#include "stamping/planning/src/pe_layout.h"
#include "stamping/planning/src/return_if_error.h"

namespace affiliate::stamping {

namespace {

using internal::kCertificateHeaderLength;
using internal::Le16;
using internal::Le32;

constexpr uint32_t kNewHeaderPointerOffset = 0x3C;
constexpr uint32_t kSignatureLength = 4;
constexpr uint32_t kFileHeaderLength = 20;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kChecksumField = 64;
constexpr uint32_t kSecurityDirectoryIndex = 4;
constexpr uint32_t kDataDirectoryEntryLength = 8;
// The optional header up to the Certificate Table entry of PE32+, the longer form.
constexpr uint32_t kOptionalHeaderPrefix = 108 + 4 + (kSecurityDirectoryIndex + 1) * 8;

bool Fits(uint64_t size, uint64_t offset, uint64_t length) {
  // Subtracts rather than adds, as offset + length could wrap and seem to fit.
  return offset <= size && length <= size - offset;
}

// Fills in what the optional header at `optional` says; `header` holds its
// first bytes, as many as the header and the file have.
void ReadOptionalHeader(const Bytes& header, uint64_t optional, uint16_t optional_size,
                        uint64_t file_size, PeFacts* facts) {
  if (optional_size < 2) {
    facts->inconsistency = "truncated optional header";
    return;
  }
  const uint16_t magic = Le16(header.data());
  uint32_t directory_count_field = 0;
  if (magic == kPe32Magic) {
    directory_count_field = 92;
  } else if (magic == kPe32PlusMagic) {
    directory_count_field = 108;
  } else {
    facts->inconsistency = "unknown optional header magic";
    return;
  }
  // The directory array follows the 4-byte count: at 96 for PE32 and 112 for PE32+.
  const uint32_t directories = directory_count_field + 4;
  // Also guarantees that the count and the checksum field lie within the bytes held in header.
  if (optional_size < directories) {
    facts->inconsistency = "optional header too short";
    return;
  }
  const uint32_t directory_count = Le32(&header[directory_count_field]);
  // Multiplied in 64 bits: a count of 0x20000000 times 8 would be 0 in 32 bits and pass.
  if (uint64_t{directory_count} * kDataDirectoryEntryLength > optional_size - directories) {
    facts->inconsistency = "more data directories than the optional header holds";
    return;
  }
  facts->checksum_offset = optional + kChecksumField;
  facts->checksum = Le32(&header[kChecksumField]);
  if (directory_count <= kSecurityDirectoryIndex) return;  // cannot be signed

  // 96 + 32 = 128 for PE32 and 112 + 32 = 144 for PE32+, whose 8-byte entry ends exactly at the
  // 152 bytes read.
  const uint32_t entry = directories + kSecurityDirectoryIndex * kDataDirectoryEntryLength;
  facts->has_certificate_entry = true;
  facts->certificate_entry_offset = optional + entry;
  // Unlike the other directories, this one holds a file offset, not an address in the loaded
  // image.
  facts->table_offset = Le32(&header[entry]);
  facts->table_size = Le32(&header[entry + 4]);
  if (facts->table_size == 0) {
    if (facts->table_offset != 0) facts->inconsistency = "empty certificate table with an offset";
    return;
  }
  if (facts->table_offset % 8 != 0 || facts->table_size < kCertificateHeaderLength) {
    facts->inconsistency = "misaligned or too small certificate table";
  } else if (facts->table_offset < facts->headers_end) {
    facts->inconsistency = "certificate table overlaps the headers";
  } else if (facts->table_end() > file_size) {
    facts->inconsistency = "certificate table runs past the end of the file";
  }
}

}  // namespace

Status ReadPeFacts(const ByteSource& source, PeFacts* facts) {
  *facts = PeFacts{};
  const uint64_t size = source.Size();
  uint8_t dos[kNewHeaderPointerOffset + 4];
  if (!Fits(size, 0, sizeof dos)) return {};
  AFFILIATE_RETURN_IF_ERROR(source.ReadAt(0, dos, sizeof dos));
  if (dos[0] != 'M' || dos[1] != 'Z') return {};
  // Kept in 64 bits so that adding header lengths to a large offset cannot wrap.
  const uint64_t pe_offset = Le32(&dos[kNewHeaderPointerOffset]);
  uint8_t signature[kSignatureLength];
  if (!Fits(size, pe_offset, sizeof signature)) return {};
  AFFILIATE_RETURN_IF_ERROR(source.ReadAt(pe_offset, signature, sizeof signature));
  if (signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 || signature[3] != 0) {
    return {};
  }
  // From here on a fault is an inconsistency of a PE file, no longer a sign that it is none.
  facts->is_pe = true;

  const uint64_t file_header = pe_offset + kSignatureLength;
  uint8_t file_header_bytes[kFileHeaderLength];
  if (!Fits(size, file_header, sizeof file_header_bytes)) {
    facts->inconsistency = "truncated file header";
    return {};
  }
  AFFILIATE_RETURN_IF_ERROR(
      source.ReadAt(file_header, file_header_bytes, sizeof file_header_bytes));
  const uint16_t optional_size = Le16(&file_header_bytes[16]);
  const uint64_t optional = file_header + kFileHeaderLength;
  if (!Fits(size, optional, optional_size)) {
    facts->inconsistency = "truncated optional header";
    return {};
  }
  // Must be set before ReadOptionalHeader, which compares the table's offset with it.
  facts->headers_end = optional + optional_size;
  // Only the fields up to the Certificate Table entry are read.
  Bytes header(std::min<uint32_t>(optional_size, kOptionalHeaderPrefix));
  AFFILIATE_RETURN_IF_ERROR(source.ReadAt(optional, header.data(), header.size()));
  ReadOptionalHeader(header, optional, optional_size, size, facts);
  return {};
}

}  // namespace affiliate::stamping
