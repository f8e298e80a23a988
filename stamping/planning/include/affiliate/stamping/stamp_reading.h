// The stamp as affiliate.dll reads it, for showing a file's stamp.
#ifndef AFFILIATE_STAMPING_STAMP_READING_H_
#define AFFILIATE_STAMPING_STAMP_READING_H_

#include <string>

#include "affiliate/stamping/byte_source.h"
#include "affiliate/stamping/status.h"

namespace affiliate::stamping {

struct StampReading {
  bool stamped = false;      // the library writes its two files
  std::string id;            // as the Windows library reads it (text mode)
  bool signed_file = false;  // the PE headers name a certificate table
};

// A few reads near the start and the end, whatever the file's size.
Status ReadStamp(const ByteSource& source, StampReading* reading);

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_STAMP_READING_H_
