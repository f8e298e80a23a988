// The index of a file named by its path, written to another file: what
// 'affiliate-stamp index' does. Paths are UTF-8 on Windows.
#ifndef AFFILIATE_STAMPING_FILE_INDEXING_H_
#define AFFILIATE_STAMPING_FILE_INDEXING_H_

#include <string>

#include "affiliate/stamping/file_index.h"
#include "affiliate/stamping/status.h"

namespace affiliate::stamping {

// Reads `path` once, shared with other readers (kBusy while an in-place
// edit runs), and refuses it while an interrupted edit's undo record lies
// beside it or when it cannot be stamped. The index goes to a new file that
// then replaces `out`; `index` gets what it says.
Status IndexFile(const std::string& path, const std::string& out, FileIndex* index);

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_FILE_INDEXING_H_
