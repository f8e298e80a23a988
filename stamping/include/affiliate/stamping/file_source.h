// A file on disk as a ByteSource, for planning against a real file. Paths
// are UTF-8 on Windows.
#ifndef AFFILIATE_STAMPING_FILE_SOURCE_H_
#define AFFILIATE_STAMPING_FILE_SOURCE_H_

#include <memory>
#include <string>

#include "affiliate/stamping/byte_source.h"
#include "affiliate/stamping/status.h"

namespace affiliate::stamping {

// Opens the regular file at `path` for reading (a FIFO, device or directory
// is refused before it is opened, with kNotRegularFile). The file is shared
// with other readers and kept from in-place edits while the source lives:
// opening fails with kBusy while one runs, and an edit started meanwhile
// fails with kBusy in its turn. Size() is the size the file had when opened.
Status OpenFileSource(const std::string& path, std::unique_ptr<ByteSource>* source);

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_FILE_SOURCE_H_
