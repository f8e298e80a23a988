// The system's files and directories, behind the interfaces that planning
// and applying use: the only part of the library that calls the platform.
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

// The directory that holds `path`, and `path`'s name in it. Files it
// creates are for the owner alone.
Status OpenDirectoryOf(const std::string& path, std::unique_ptr<Directory>* directory,
                       std::string* name);

// OUT's directory, and OUT's name in it, for a file that replaces OUT.
// Refuses an OUT that exists and is not a regular file (a symbolic link
// included). Files it creates get OUT's permission bits, or `like`'s when
// OUT does not exist.
Status OpenReplacementDirectory(const std::string& out, const PlatformFile& like,
                                std::unique_ptr<Directory>* directory, std::string* name);

bool PathExists(const std::string& path);

// `count` letters and digits, different from run to run, for names that
// must not collide.
std::string RandomLetters(size_t count);

}  // namespace affiliate::stamping::internal

#endif  // STAMPING_SRC_PLATFORM_FILE_H_
