// The system's files, behind the interfaces that planning and applying use:
// the only part of the library that calls the platform.
#ifndef STAMPING_SRC_PLATFORM_FILE_H_
#define STAMPING_SRC_PLATFORM_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "affiliate/stamping/file.h"
#include "affiliate/stamping/status.h"

namespace affiliate::stamping::internal {

enum class Access {
  kRead,  // shares the file with readers only: fails while an edit runs
  kEdit,  // the one editor: fails while another editor or reader has it
};

// A regular file, opened and locked.
class PlatformFile : public File {
 public:
  virtual const std::string& path() const = 0;
  // The file's own name, whatever link or short name it was opened by.
  virtual Status CanonicalPath(std::string* path) const = 0;
  virtual Status Close() = 0;
};

// Refuses what is not a regular file before opening it, and opens so that
// a FIFO or device put in its place meanwhile cannot block. The lock is
// taken at once or not at all (kBusy).
Status OpenRegularFile(const std::string& path, Access access, std::unique_ptr<PlatformFile>* file);

// The undo record kept at `path`.
std::unique_ptr<UndoRecordStore> UndoRecordAt(const std::string& path);
bool PathExists(const std::string& path);

// A new file that takes OUT's place once it is complete: unnamed until then
// where the system allows, a clearly named one beside OUT elsewhere. If it
// is not committed, it goes away.
class Replacement : public File {
 public:
  // Copies the first `length` bytes of `source` into this empty file.
  virtual Status CopyFrom(const PlatformFile& source, uint64_t length) = 0;
  // Flushes the file and puts it at OUT, replacing what was there.
  // `original` stays locked up to the rename where the system lets a file
  // be replaced while it is open, and is closed before it elsewhere.
  virtual Status Commit(PlatformFile& original) = 0;
};

// Refuses an OUT that exists and is not a regular file (a symbolic link
// included). The new file gets OUT's permission bits, or `like`'s when OUT
// does not exist.
Status CreateReplacement(const std::string& out, const PlatformFile& like,
                         std::unique_ptr<Replacement>* replacement);

}  // namespace affiliate::stamping::internal

#endif  // STAMPING_SRC_PLATFORM_FILE_H_
