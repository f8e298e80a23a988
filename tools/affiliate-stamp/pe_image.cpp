/*
 * Decodes just enough of a PE header to locate the checksum, the certificate table's directory
 * entry and the table itself. ParsePeHeaders works forward from the MZ header, and each read
 * relies on a bounds check made in an earlier step, so the order of the steps matters. The layout
 * fills in as parsing goes: after an error it may be partly set, and is_signed() may already be
 * true, so callers have to look at the Status first.
 */
#include "tools/affiliate-stamp/pe_image.h"

#include <string>

namespace affiliate::stamp_tool {

namespace {

constexpr uint32_t kNewHeaderPointerOffset = 0x3C;
constexpr uint32_t kFileHeaderLength = 20;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kChecksumField = 64;
constexpr uint32_t kSecurityDirectoryIndex = 4;
constexpr uint32_t kDataDirectoryEntryLength = 8;

Status Inconsistent(const std::string& what) {
  return Status::Error("inconsistent PE file: " + what + "; refusing to touch it");
}

// The first comparison keeps the subtraction from wrapping, and no sum is formed that could
// overflow: offset 0xFFFFFFFF in a 65536-byte head already fails the first test.
bool Fits(const Bytes& head, uint64_t offset, uint64_t length) {
  return offset <= head.size() && length <= head.size() - offset;
}

}  // namespace

Status ParsePeHeaders(const Bytes& head, uint64_t file_size, PeLayout* layout) {
  *layout = PeLayout{};
  if (!Fits(head, 0, kNewHeaderPointerOffset + 4) || head[0] != 'M' || head[1] != 'Z') return {};
  const uint32_t pe_offset = Le32(&head[kNewHeaderPointerOffset]);
  if (!Fits(head, pe_offset, 4) || head[pe_offset] != 'P' || head[pe_offset + 1] != 'E' ||
      head[pe_offset + 2] != 0 || head[pe_offset + 3] != 0) {
    return {};
  }
  layout->is_pe = true;

  // pe_offset lies inside head, so these offsets are small.
  const size_t file_header = size_t{pe_offset} + 4;
  if (!Fits(head, file_header, kFileHeaderLength)) return Inconsistent("truncated file header");
  const uint16_t optional_size = Le16(&head[file_header + 16]);
  const size_t optional = file_header + kFileHeaderLength;
  // The magic read below needs at least 2 bytes.
  if (!Fits(head, optional, optional_size) || optional_size < 2) {
    return Inconsistent("truncated optional header");
  }
  layout->headers_end = static_cast<uint32_t>(optional + optional_size);
  const uint16_t magic = Le16(&head[optional]);
  uint32_t directory_count_field = 0;
  if (magic == kPe32Magic) {
    directory_count_field = 92;
  } else if (magic == kPe32PlusMagic) {
    directory_count_field = 108;
  } else {
    return Inconsistent("unknown optional header magic");
  }
  const uint32_t directories = directory_count_field + 4;
  // PE32 needs 96 bytes here and PE32+ 112, which also brings the directory count and the checksum
  // at bytes 64 to 67 into checked range.
  if (optional_size < directories) return Inconsistent("optional header too short");
  const uint32_t directory_count = Le32(&head[optional + directory_count_field]);
  // The product is 64-bit because a count of 0x20000000 times 8 would wrap to 0 in 32 bits and
  // pass.
  if (uint64_t{directory_count} * kDataDirectoryEntryLength > optional_size - directories) {
    return Inconsistent("more data directories than the optional header holds");
  }
  layout->checksum_offset = static_cast<uint32_t>(optional + kChecksumField);
  layout->checksum = Le32(&head[layout->checksum_offset]);
  if (directory_count <= kSecurityDirectoryIndex) return {};  // cannot be signed

  // For PE32 this is 96 + 4 * 8 = 128 bytes into the optional header, for PE32+ 144; a count above
  // 4 guarantees that the entry lies inside it.
  layout->certificate_entry_offset = static_cast<uint32_t>(
      optional + directories + size_t{kSecurityDirectoryIndex} * kDataDirectoryEntryLength);
  layout->table_offset = Le32(&head[layout->certificate_entry_offset]);
  layout->table_size = Le32(&head[layout->certificate_entry_offset + 4]);
  if (layout->table_size == 0) {
    if (layout->table_offset != 0) return Inconsistent("empty certificate table with an offset");
    return {};
  }
  const uint64_t table_end = uint64_t{layout->table_offset} + layout->table_size;
  if (layout->table_offset % 8 != 0 || layout->table_size < kCertificateHeaderLength) {
    return Inconsistent("misaligned or too small certificate table");
  }
  if (layout->table_offset < optional + optional_size) {
    return Inconsistent("certificate table overlaps the headers");
  }
  if (table_end > file_size) return Inconsistent("certificate table runs past the end of the file");
  if (table_end < file_size) {
    return Status::Error("the certificate table does not end the file (" +
                         std::to_string(file_size - table_end) +
                         " bytes follow it); refusing to touch it");
  }
  return {};
}

}  // namespace affiliate::stamp_tool
