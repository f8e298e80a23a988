// The steps of ParseFile, for an index that stores what the first step read
// and the one sum the second step takes.
#ifndef STAMPING_PLANNING_SRC_PARSE_STEPS_H_
#define STAMPING_PLANNING_SRC_PARSE_STEPS_H_

#include "affiliate/stamping/byte_source.h"
#include "affiliate/stamping/parsed_file.h"
#include "affiliate/stamping/status.h"

namespace affiliate::stamping::internal {

// Everything but the checksum's sum: a few reads near the start and the end,
// and the last certificate.
Status ParseLayout(const ByteSource& source, ParsedFile* parsed);

// Whether planning needs the sum over the part an edit keeps: a signature
// it can stamp, in a file with a checksum.
bool NeedsKeptSum(const ParsedFile& parsed);

// That sum, in one read of the kept part, and the file's computed checksum.
Status SumKeptPart(const ByteSource& source, ParsedFile* parsed);

// The computed checksum of the file as it is, from the kept part's sum.
void FinishChecksum(ParsedFile* parsed);

}  // namespace affiliate::stamping::internal

#endif  // STAMPING_PLANNING_SRC_PARSE_STEPS_H_
