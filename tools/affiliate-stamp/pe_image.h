// The few PE header fields that stamping a signed file touches.
#ifndef TOOLS_AFFILIATE_STAMP_PE_IMAGE_H_
#define TOOLS_AFFILIATE_STAMP_PE_IMAGE_H_

#include <cstdint>

#include "tools/affiliate-stamp/bytes.h"
#include "tools/affiliate-stamp/status.h"

namespace affiliate::stamp_tool {

// WIN_CERTIFICATE: dwLength, wRevision, wCertificateType, then the data.
constexpr uint32_t kCertificateHeaderLength = 8;
constexpr uint16_t kCertificateRevision2 = 0x0200;
constexpr uint16_t kCertificateTypePkcsSignedData = 0x0002;
// How much of the file's start ParsePeHeaders is given.
constexpr uint32_t kPeHeadLength = 64 * 1024;

struct PeLayout {
  bool is_pe = false;
  uint32_t headers_end = 0;      // the end of the optional header
  uint32_t checksum_offset = 0;  // OptionalHeader.CheckSum
  uint32_t checksum = 0;
  uint32_t certificate_entry_offset = 0;  // the Certificate Table data directory entry
  uint32_t table_offset = 0;              // a file offset, not an RVA
  uint32_t table_size = 0;

  bool is_signed() const { return table_size != 0; }
};

// Reads the headers from `head`, the file's first bytes (up to kPeHeadLength).
// A file without the MZ and PE signatures is no PE file (is_pe false, no
// error). A PE file whose headers contradict each other or the file's size,
// or whose certificate table does not end the file, is an error.
Status ParsePeHeaders(const Bytes& head, uint64_t file_size, PeLayout* layout);

}  // namespace affiliate::stamp_tool

#endif  // TOOLS_AFFILIATE_STAMP_PE_IMAGE_H_
