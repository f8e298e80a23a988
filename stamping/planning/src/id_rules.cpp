/*
 * Checks the bytes of an ID in two steps, first the length, then each byte against three values
 * that do not survive being read back as text.
 */
#include "affiliate/stamping/id_rules.h"

#include <string>

#include "affiliate/stamp/stamp_format.h"

namespace affiliate::stamping {

static_assert(kMaxIdLength == stamp::kMaxIdLength, "one stamp layout for the library and the DLL");

Status CheckId(std::string_view id) {
  if (id.size() > kMaxIdLength) {
    return Status(ErrorCode::kBadId, "the ID is " + std::to_string(id.size()) +
                                         " bytes long; at most " + std::to_string(kMaxIdLength) +
                                         " fit a stamp");
  }
  // Stops at the first bad byte and counts from one: a carriage return after "ab" is reported as
  // byte 3. An empty ID passes.
  for (size_t i = 0; i < id.size(); ++i) {
    const auto byte = static_cast<unsigned char>(id[i]);
    const char* why = byte == 0x00   ? "a zero byte, which would end the ID there"
                      : byte == 0x0D ? "a carriage return, which Windows' text-mode read alters"
                      : byte == 0x1A ? "0x1A, where Windows' text-mode read stops"
                                     : nullptr;
    if (why != nullptr) {
      return Status(ErrorCode::kBadId,
                    "the ID holds " + std::string(why) + " (byte " + std::to_string(i + 1) + ")");
    }
  }
  return {};
}

}  // namespace affiliate::stamping
