// 64-bit positions in C streams. A setup file of 2 GiB and more does not fit a
// 32-bit `long`, and its stamp would be missed with plain fseek/ftell.
#ifndef AFFILIATE_STAMP_FILE_POSITION_H_
#define AFFILIATE_STAMP_FILE_POSITION_H_

#include <stdint.h>
#include <stdio.h>

namespace affiliate::stamp {

// Moves to the end of the stream and stores the position there, the file size.
bool SeekToEnd(FILE* stream, int64_t* size);

// Moves to an absolute position from the start of the stream.
bool SeekTo(FILE* stream, int64_t position);

}  // namespace affiliate::stamp

#endif  // AFFILIATE_STAMP_FILE_POSITION_H_
