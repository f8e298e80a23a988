// Which IDs a stamp may carry: those the library hands back unchanged.
#ifndef TOOLS_AFFILIATE_STAMP_ID_RULES_H_
#define TOOLS_AFFILIATE_STAMP_ID_RULES_H_

#include <string>

#include "tools/affiliate-stamp/status.h"

namespace affiliate::stamp_tool {

// At most nine bytes, none of them a zero byte (it would cut the ID), a
// carriage return or 0x1A (both altered by the library's text-mode read).
// An empty ID is valid.
Status CheckId(const std::string& id);

}  // namespace affiliate::stamp_tool

#endif  // TOOLS_AFFILIATE_STAMP_ID_RULES_H_
