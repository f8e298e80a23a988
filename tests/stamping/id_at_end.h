// The ID a reader of stamps finds in a file's last bytes, for tests that
// check what an edit left behind.
#ifndef TESTS_STAMPING_ID_AT_END_H_
#define TESTS_STAMPING_ID_AT_END_H_

#include <algorithm>
#include <string>

#include "affiliate/stamp/stamp_tail.h"
#include "affiliate/stamping/bytes.h"

namespace affiliate::stamping {

// The ID read as `mode` reads it (the DLL's text streams, or binary), or
// "(none)" when the file ends in no stamp.
inline std::string IdAtEnd(const Bytes& file, stamp::ReadMode mode) {
  const size_t length = std::min<size_t>(file.size(), stamp::kMaxStampLength);
  AffiliateId id;
  if (!stamp::IdAsLibraryReadsIt(file.data() + file.size() - length, length, mode, &id)) {
    return "(none)";
  }
  return std::string(id.bytes, IdLength(id));
}

}  // namespace affiliate::stamping

#endif  // TESTS_STAMPING_ID_AT_END_H_
