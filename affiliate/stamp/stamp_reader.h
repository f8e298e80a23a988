// Reads the affiliate stamp from the end of a setup file.
#ifndef AFFILIATE_STAMP_STAMP_READER_H_
#define AFFILIATE_STAMP_STAMP_READER_H_

#include "affiliate/stamp/affiliate_id.h"

namespace affiliate::stamp {

// True when the file ends in a stamp; `id` then holds its ID (possibly
// empty). False when the file has no stamp or cannot be opened. The file is
// opened as a text-mode stream that denies nobody access, read at its last
// bytes only, and closed before the call returns.
bool ReadStamp(const char* setup_path, AffiliateId* id);

}  // namespace affiliate::stamp

#endif  // AFFILIATE_STAMP_STAMP_READER_H_
