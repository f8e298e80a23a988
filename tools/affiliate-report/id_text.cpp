/*
 * Checks an ID byte by byte and returns either a copy of it or its prefixed hex form; an empty ID
 * stays empty.
 */
#include "tools/affiliate-report/id_text.h"

#include <algorithm>

#include "tools/common/text.h"

namespace affiliate::report {

std::string IdText(std::string_view id) {
  const bool printable = std::all_of(id.begin(), id.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
  if (printable && id.substr(0, 4) != "hex:") return std::string(id);
  return "hex:" + tools::Hex(id);
}

}  // namespace affiliate::report
