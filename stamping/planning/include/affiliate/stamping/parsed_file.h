// A file read once for stamping: its PE facts, its last bytes and, for a
// signed file, its last signature and the checksum sums over the part an
// edit keeps. Planning against it does no I/O, so a file parsed once serves
// any number of IDs.
#ifndef AFFILIATE_STAMPING_PARSED_FILE_H_
#define AFFILIATE_STAMPING_PARSED_FILE_H_

#include <cstdint>
#include <optional>

#include "affiliate/stamping/byte_source.h"
#include "affiliate/stamping/bytes.h"
#include "affiliate/stamping/pe_facts.h"
#include "affiliate/stamping/status.h"

namespace affiliate::stamping {

// The last WIN_CERTIFICATE of a certificate table that ends the file.
struct LastCertificate {
  uint64_t offset = 0;  // where the entry starts; an edit keeps everything before it
  Bytes entry;          // the entry as it stands, header and padding included
  Bytes pkcs7;          // the DER ContentInfo, without padding
  Status problem;       // why the entry cannot carry a stamp, if it cannot
  // The PE checksum's running sum over the bytes before `offset`, with the
  // CheckSum field and the table's size field taken as zero.
  uint16_t kept_sum = 0;
  uint32_t computed_checksum = 0;  // of the file as it is; only when it has a checksum
};

struct ParsedFile {
  uint64_t size = 0;
  PeFacts pe;
  Bytes tail;  // the file's last bytes, as many as the longest stamp has
  std::optional<LastCertificate> certificate;  // a signed PE whose table ends the file
};

// Reads what planning needs. For a signed file with a checksum that is the
// whole file, once; otherwise a few reads near the start and the end. Fails
// only when the source cannot be read: what the file is like is in `parsed`.
Status ParseFile(const ByteSource& source, ParsedFile* parsed);

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_PARSED_FILE_H_
