// Setting, clearing and reading the stamp of one file, in place. A PE file
// whose certificate table ends the file keeps its stamp inside the signature;
// any other file ends in it. Every edit is undone if any of its writes fails.
#ifndef TOOLS_AFFILIATE_STAMP_STAMP_FILE_H_
#define TOOLS_AFFILIATE_STAMP_STAMP_FILE_H_

#include <string>

#include "affiliate/stamp/affiliate_id.h"
#include "tools/affiliate-stamp/bytes.h"
#include "tools/affiliate-stamp/file_io.h"
#include "tools/affiliate-stamp/status.h"

namespace affiliate::stamp_tool {

struct StampChange {
  bool signed_file = false;
  bool changed = false;  // the file was written
  Bytes previous_stamp;  // ID, digit and marker of the stamp that was there, if any

  bool had_stamp() const { return !previous_stamp.empty(); }
};

// `id` must have passed CheckId.
Status SetStamp(RandomAccessFile& file, const std::string& id, StampChange* change);
// Leaves the file alone when it carries no stamp (change->changed false).
Status ClearStamp(RandomAccessFile& file, StampChange* change);

struct StampReading {
  bool stamped = false;  // the library writes the two files
  AffiliateId id{};      // as the library reads it
  bool signed_file = false;
};

Status ReadStampOf(const RandomAccessFile& file, StampReading* reading);

}  // namespace affiliate::stamp_tool

#endif  // TOOLS_AFFILIATE_STAMP_STAMP_FILE_H_
