// The ID file `registr.aff`: the affiliate ID's bytes, nothing else.
#ifndef AFFILIATE_OUTPUT_ID_FILE_H_
#define AFFILIATE_OUTPUT_ID_FILE_H_

#include "affiliate/stamp/affiliate_id.h"

namespace affiliate::output {

constexpr char kIdFileName[] = "registr.aff";

// Creates or replaces the file at `path`. A file that cannot be created is
// left alone; no result is reported.
void WriteIdFile(const char* path, const AffiliateId& id);

}  // namespace affiliate::output

#endif  // AFFILIATE_OUTPUT_ID_FILE_H_
