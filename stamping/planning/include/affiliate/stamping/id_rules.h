// Which IDs a stamp may carry: those the library hands back unchanged.
#ifndef AFFILIATE_STAMPING_ID_RULES_H_
#define AFFILIATE_STAMPING_ID_RULES_H_

#include <cstddef>
#include <string_view>

#include "affiliate/stamping/status.h"

namespace affiliate::stamping {

constexpr size_t kMaxIdLength = 9;

// At most nine bytes, none of them a zero byte (it would cut the ID), a
// carriage return or 0x1A (both altered by the library's text-mode read).
// An empty ID is valid. Fails with kBadId.
Status CheckId(std::string_view id);

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_ID_RULES_H_
