// A disk that a power cut can catch at any moment, for the library's File
// and Directory interfaces. Each file has the contents on disk and those in
// the cache: a write changes the cache, a flush puts that file's cache on
// disk. A cut keeps, of every 512-byte sector written since its file's last
// flush, any one of the versions it had since (the one on disk included),
// and any of the sizes the file had since. Names are made, renamed and
// removed at once, or, strictly, only on disk once the directory is flushed:
// a cut then drops any of the changes since.
#ifndef TESTS_STAMPING_MODEL_DISK_H_
#define TESTS_STAMPING_MODEL_DISK_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "affiliate/stamping/file.h"

namespace affiliate::testing {

using stamping::Bytes;
using stamping::Directory;
using stamping::File;
using stamping::Status;

constexpr size_t kSectorSize = 512;

// The files of one directory by name, as they are on disk.
using Image = std::map<std::string, Bytes>;

struct DiskOptions {
  bool unnamed_files = true;            // the system can make files without a name
  bool renames_over_open_files = true;  // POSIX; Windows cannot
};

enum class DirectoryLoss {
  kNone,    // name changes are on disk at once
  kStrict,  // only the directory's flush puts them there
};

class ModelDisk {
 public:
  explicit ModelDisk(const Image& image, DiskOptions options = {});

  // The process dies as changing call `call` begins, and the cache stays:
  // calls fail, and change nothing, until Restart().
  void KillAt(int call) { kill_at_ = call; }
  void Restart() { killed_ = false; }
  // File flush `flush` (counted from 1) fails and, as Linux does, forgets
  // the sectors it was to write: the cache keeps them, the disk never gets
  // them.
  void FailFlushAt(int flush) { fail_flush_at_ = flush; }

  // Keeps the disk as it is when each changing call begins, for
  // StatesAfterCutAt: runs are deterministic, so what a cut as call N
  // begins leaves is what a cut of the disk as it was then leaves.
  void RecordEveryCall() {
    recording_ = true;
    first_recorded_ = calls_ + 1;
  }

  int changing_calls() const { return calls_; }
  int file_flushes() const { return flushes_; }
  // Every changing call, in order, and the events noted between them.
  const std::vector<std::string>& log() const { return log_; }
  void Note(const std::string& event) { log_.push_back("* " + event); }
  // What changing call `call` (counted from 1) was.
  std::string CallName(int call) const;

  // The names as the cache has them, with their cached contents.
  Image Cached() const;
  // Every state the disk can be left in by a cut now, without repeats: each
  // file's possible contents with every other's and with every set of names.
  // Where a file's (or the names') combinations would be too many, every
  // prefix of its writes since its flush, each with any one of them
  // dropped, or with any one later one added. Files at names `unread` says
  // nothing reads are left empty.
  std::vector<Image> StatesAfterCut(
      DirectoryLoss loss, const std::function<bool(const std::string&)>& unread = nullptr) const;
  // The same, of the disk as changing call `call` (counted from 1) began,
  // with every call recorded; of the disk now for a call past the last.
  std::vector<Image> StatesAfterCutAt(
      int call, DirectoryLoss loss,
      const std::function<bool(const std::string&)>& unread = nullptr) const;

  std::unique_ptr<File> OpenFile(const std::string& name);
  std::unique_ptr<Directory> OpenDirectory();

 private:
  friend class ModelFile;
  friend class ModelDirectory;

  struct Version {
    uint64_t sequence;
    uint64_t size;  // the file's, for a version of its size
    Bytes bytes;    // the sector's, for a version of a sector
  };
  struct Inode {
    Bytes durable;
    Bytes cached;
    std::map<uint64_t, std::vector<Version>> sectors;  // since the last flush
    std::vector<Version> sizes;                        // since the last flush; bytes unused
  };
  enum class NameChange { kCreate, kRename, kRemove };
  struct DirectoryChange {
    uint64_t sequence;
    NameChange change;
    std::string name;
    std::string to;  // kRename
    int inode;       // the file it names
  };

  // What a cut can leave: the files and their names.
  struct Contents {
    std::vector<Inode> inodes;
    std::map<std::string, int> durable_names;
    std::map<std::string, int> cached_names;
    std::vector<DirectoryChange> changes;  // since the directory's last flush
  };

  static std::set<Bytes> ContentsAfterCut(const Inode& node);
  static std::set<std::map<std::string, int>> NamesAfterCut(const Contents& contents,
                                                            DirectoryLoss loss);
  static std::vector<Image> StatesAfterCutOf(const Contents& disk, DirectoryLoss loss,
                                             const std::function<bool(const std::string&)>& unread);
  Status Begin(const std::string& what);
  int NewInode();
  void Changed(int inode, uint64_t from, uint64_t to, uint64_t old_size);
  Status FlushFile(int inode);

  DiskOptions options_;
  Contents now_;
  uint64_t sequence_ = 0;
  int calls_ = 0;
  int flushes_ = 0;
  int kill_at_ = 0;
  int fail_flush_at_ = 0;
  bool killed_ = false;  // the process is gone
  std::vector<std::string> log_;
  bool recording_ = false;
  int first_recorded_ = 0;
  std::vector<Contents> as_calls_began_;  // from call first_recorded_ on
};

}  // namespace affiliate::testing

#endif  // TESTS_STAMPING_MODEL_DISK_H_
