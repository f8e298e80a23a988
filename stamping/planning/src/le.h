// Little-endian fields, as PE headers and WIN_CERTIFICATE store them.
#ifndef STAMPING_PLANNING_SRC_LE_H_
#define STAMPING_PLANNING_SRC_LE_H_

#include <cstdint>

namespace affiliate::stamping::internal {

// The low byte comes first: 0B 02 reads as 0x020B, whatever the host's byte order or the alignment
// of p.
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t Le32(const uint8_t* p) {
  // Each byte is widened before its shift, since p[3] << 24 as a plain int could run into the sign
  // bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void PutLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace affiliate::stamping::internal

#endif  // STAMPING_PLANNING_SRC_LE_H_
