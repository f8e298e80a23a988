// Byte buffers, as files and signatures hold them.
#ifndef AFFILIATE_STAMPING_BYTES_H_
#define AFFILIATE_STAMPING_BYTES_H_

#include <cstdint>
#include <vector>

namespace affiliate::stamping {

using Bytes = std::vector<uint8_t>;

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_BYTES_H_
