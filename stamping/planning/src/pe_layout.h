// Fixed offsets and values of the PE and WIN_CERTIFICATE layouts.
#ifndef STAMPING_PLANNING_SRC_PE_LAYOUT_H_
#define STAMPING_PLANNING_SRC_PE_LAYOUT_H_

#include <cstdint>

namespace affiliate::stamping::internal {

// WIN_CERTIFICATE: dwLength, wRevision, wCertificateType, then the data.
constexpr uint32_t kCertificateHeaderLength = 8;
constexpr uint16_t kCertificateRevision2 = 0x0200;
constexpr uint16_t kCertificateTypePkcsSignedData = 0x0002;
// The table's size field follows its offset in the data directory entry.
constexpr uint32_t kTableSizeFieldOffset = 4;
// No real signature comes near this; a larger "certificate" is a damaged file.
constexpr uint32_t kMaxCertificateLength = 64 * 1024 * 1024;

}  // namespace affiliate::stamping::internal

#endif  // STAMPING_PLANNING_SRC_PE_LAYOUT_H_
