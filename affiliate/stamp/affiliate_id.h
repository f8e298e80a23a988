// The affiliate ID as it passes from the stamp reader to the two writers.
#ifndef AFFILIATE_STAMP_AFFILIATE_ID_H_
#define AFFILIATE_STAMP_AFFILIATE_ID_H_

#include <stddef.h>
#include <string.h>

#include "affiliate/stamp/stamp_format.h"

namespace affiliate {

// Up to nine bytes and always at least one zero byte after them: as text the
// ID ends at its first zero byte, which is also how the writers measure it.
struct AffiliateId {
  char bytes[stamp::kMaxIdLength + 1];
};

inline size_t IdLength(const AffiliateId& id) {
  const void* end = memchr(id.bytes, 0, sizeof id.bytes);
  return end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - id.bytes)
                        : sizeof id.bytes;
}

}  // namespace affiliate

#endif  // AFFILIATE_STAMP_AFFILIATE_ID_H_
