/*
 * Simulates a directory in memory and works out what a power cut could leave of it. File and
 * directory handles share one disk object: changing calls pass through Begin, which counts and
 * logs them and may snapshot the disk or kill the process, then alter the cached side and note the
 * change under a rising sequence number. Flushes copy the cached side to the durable side and
 * clear those notes. For a cut, ForEachPick chooses which noted changes survive on top of the
 * durable side, and the resulting names are crossed with the resulting contents.
 */
#include "tests/stamping/model_disk.h"

#include <algorithm>
#include <functional>
#include <set>

namespace affiliate::testing {

namespace {

using stamping::ErrorCode;

// Above this many combinations of versions a cut keeps only the prefixes,
// drops and reorders.
constexpr uint64_t kMaxCombinations = 4096;

Status Killed() { return Status(ErrorCode::kIo, "the process is gone"); }

// The result is a full sector even at the file's end: bytes past the end stay zero, so a 600-byte
// file gives a sector 1 of 88 file bytes and 424 zeros.
Bytes SectorOf(const Bytes& bytes, uint64_t sector) {
  Bytes out(kSectorSize, 0);
  const uint64_t start = sector * kSectorSize;
  for (size_t i = 0; i < kSectorSize && start + i < bytes.size(); ++i) {
    out[i] = bytes[static_cast<size_t>(start + i)];
  }
  return out;
}

}  // namespace

// A handle holds an inode number, so it keeps reaching the same contents after a rename or
// removal; the name serves only the log. It refers to the disk and must not outlive it.
class ModelFile final : public File {
 public:
  ModelFile(ModelDisk& disk, int inode, std::string name)
      : disk_(disk), inode_(inode), name_(std::move(name)) {}

  int inode() const { return inode_; }

  Status CurrentSize(uint64_t* size) const override {
    if (disk_.killed_) return Killed();
    *size = Cached().size();
    return {};
  }
  // Reading at or past the end succeeds with zero bytes. Reads bypass Begin, so they don't shift
  // the call numbers that KillAt uses.
  Status ReadUpTo(uint64_t offset, void* data, size_t length, size_t* got) const override {
    if (disk_.killed_) return Killed();
    const Bytes& bytes = Cached();
    *got = offset >= bytes.size()
               ? 0
               : static_cast<size_t>(std::min<uint64_t>(length, bytes.size() - offset));
    std::copy_n(bytes.begin() + static_cast<long>(offset), *got, static_cast<uint8_t*>(data));
    return {};
  }
  Status WriteAt(uint64_t offset, const void* data, size_t length) override {
    if (Status status = disk_.Begin("write " + name_ + " " + std::to_string(offset) + "+" +
                                    std::to_string(length));
        !status.ok()) {
      return status;
    }
    Bytes& bytes = disk_.now_.inodes[static_cast<size_t>(inode_)].cached;
    const uint64_t old_size = bytes.size();
    // A write past the end fills the gap with zeros.
    if (bytes.size() < offset + length) bytes.resize(static_cast<size_t>(offset + length), 0);
    std::copy_n(static_cast<const uint8_t*>(data), length,
                bytes.begin() + static_cast<long>(offset));
    // Starting at the old size when that is lower makes the zero-filled gap count as written too.
    // Writing 10 bytes at 2000 to a 100-byte file reports 100 to 2010, which is sectors 0 to 3.
    disk_.Changed(inode_, std::min(offset, old_size), offset + length, old_size);
    return {};
  }
  Status Truncate(uint64_t size) override {
    if (Status status = disk_.Begin("truncate " + name_ + " " + std::to_string(size));
        !status.ok()) {
      return status;
    }
    Bytes& bytes = disk_.now_.inodes[static_cast<size_t>(inode_)].cached;
    const uint64_t old_size = bytes.size();
    bytes.resize(static_cast<size_t>(size), 0);
    // The range between both sizes counts as changed even when shrinking. Cutting 1000 bytes to
    // 600 records sector 1 with zeros after byte 600, so a cut that keeps the old size may show
    // zeros there.
    disk_.Changed(inode_, std::min(old_size, size), std::max(old_size, size), old_size);
    return {};
  }
  Status Sync() override {
    if (Status status = disk_.Begin("flush " + name_); !status.ok()) return status;
    return disk_.FlushFile(inode_);
  }

 private:
  const Bytes& Cached() const { return disk_.now_.inodes[static_cast<size_t>(inode_)].cached; }

  ModelDisk& disk_;
  int inode_;
  std::string name_;
};

class ModelDirectory final : public Directory {
 public:
  explicit ModelDirectory(ModelDisk& disk) : disk_(disk) {}

  // A missing name is no error: the status is OK and the file stays null, so callers must test the
  // pointer.
  Status OpenToRead(const std::string& name, std::unique_ptr<File>* file) override {
    if (disk_.killed_) return Killed();
    file->reset();
    if (disk_.now_.cached_names.count(name) == 0) return {};
    *file = disk_.OpenFile(name);
    return {};
  }
  // The attempt takes a call number and a log entry even when the name is taken. A new file's
  // durable side is empty, so its name can survive a cut without its contents.
  Status CreateNew(const std::string& name, std::unique_ptr<File>* file, bool* taken) override {
    if (Status status = disk_.Begin("create " + name); !status.ok()) return status;
    *taken = disk_.now_.cached_names.count(name) != 0;
    if (*taken) return {};
    const int inode = disk_.NewInode();
    disk_.now_.cached_names[name] = inode;
    disk_.now_.changes.push_back(
        {++disk_.sequence_, ModelDisk::NameChange::kCreate, name, std::string(), inode});
    *file = std::make_unique<ModelFile>(disk_, inode, name);
    return {};
  }
  // No name changes, so this isn't a counted call. When the option is off, the status is OK and
  // the file null.
  Status CreateUnnamed(std::unique_ptr<File>* file) override {
    if (disk_.killed_) return Killed();
    file->reset();
    if (disk_.options_.unnamed_files) {
      *file = std::make_unique<ModelFile>(disk_, disk_.NewInode(), "(unnamed)");
    }
    return {};
  }
  Status Link(File& unnamed, const std::string& name, bool* taken) override {
    if (Status status = disk_.Begin("link " + name); !status.ok()) return status;
    *taken = disk_.now_.cached_names.count(name) != 0;
    if (*taken) return {};
    const int inode = dynamic_cast<ModelFile&>(unnamed).inode();
    disk_.now_.cached_names[name] = inode;
    // To a cut, a link is just a name appearing, so it is recorded as a creation. It doesn't flush
    // the file's contents.
    disk_.now_.changes.push_back(
        {++disk_.sequence_, ModelDisk::NameChange::kCreate, name, std::string(), inode});
    return {};
  }
  Status Rename(const std::string& from, const std::string& to, bool replace,
                bool* taken) override {
    if (Status status = disk_.Begin("rename " + from + " " + to); !status.ok()) return status;
    *taken = false;
    const auto source = disk_.now_.cached_names.find(from);
    if (source == disk_.now_.cached_names.end()) return Status(ErrorCode::kIo, "no " + from);
    if (!replace && disk_.now_.cached_names.count(to) != 0) {
      *taken = true;
      return {};
    }
    // Copied before the erase, which invalidates the iterator.
    const int inode = source->second;
    disk_.now_.cached_names.erase(source);
    // With replace, this overwrites the target's entry. The replaced inode stays in the list, so
    // handles open on it go on working.
    disk_.now_.cached_names[to] = inode;
    disk_.now_.changes.push_back(
        {++disk_.sequence_, ModelDisk::NameChange::kRename, from, to, inode});
    return {};
  }
  // Removing a missing name succeeds and records nothing. Otherwise the change is recorded before
  // the erase, while the entry can still be read.
  Status Remove(const std::string& name) override {
    if (Status status = disk_.Begin("remove " + name); !status.ok()) return status;
    const auto entry = disk_.now_.cached_names.find(name);
    if (entry != disk_.now_.cached_names.end()) {
      disk_.now_.changes.push_back(
          {++disk_.sequence_, ModelDisk::NameChange::kRemove, name, std::string(), entry->second});
      disk_.now_.cached_names.erase(entry);
    }
    return {};
  }
  Status Sync() override {
    if (Status status = disk_.Begin("flush the directory"); !status.ok()) return status;
    // Only names become durable here; each file's contents need that file's own flush.
    disk_.now_.durable_names = disk_.now_.cached_names;
    disk_.now_.changes.clear();
    return {};
  }
  bool RenamesOverOpenFiles() const override { return disk_.options_.renames_over_open_files; }

 private:
  ModelDisk& disk_;
};

ModelDisk::ModelDisk(const Image& image, DiskOptions options) : options_(options) {
  for (const auto& [name, bytes] : image) {
    const int inode = NewInode();
    now_.inodes[static_cast<size_t>(inode)].durable = bytes;
    now_.inodes[static_cast<size_t>(inode)].cached = bytes;
    now_.durable_names[name] = inode;
  }
  // Both sides start equal with nothing pending, so a cut right away leaves exactly the given
  // image.
  now_.cached_names = now_.durable_names;
}

std::unique_ptr<File> ModelDisk::OpenFile(const std::string& name) {
  // An unknown name throws from at(), which is why OpenToRead looks the name up first.
  return std::make_unique<ModelFile>(*this, now_.cached_names.at(name), name);
}

std::unique_ptr<Directory> ModelDisk::OpenDirectory() {
  return std::make_unique<ModelDirectory>(*this);
}

std::vector<Image> ModelDisk::StatesAfterCutAt(
    int call, DirectoryLoss loss, const std::function<bool(const std::string&)>& unread) const {
  // With recording begun after three calls, first_recorded_ is 4 and call 6 is snapshot 2.
  const int index = call - first_recorded_;
  const bool recorded = index >= 0 && static_cast<size_t>(index) < as_calls_began_.size();
  return StatesAfterCutOf(recorded ? as_calls_began_[static_cast<size_t>(index)] : now_, loss,
                          unread);
}

Status ModelDisk::Begin(const std::string& what) {
  if (killed_) return Killed();
  // The snapshot comes before the kill check, so the call that dies has its own too, taken before
  // anything changed.
  if (recording_) as_calls_began_.push_back(now_);
  // Counting starts at 1, so the default of 0 kills nothing. The count runs on after Restart, so
  // one KillAt kills once.
  if (++calls_ == kill_at_) {
    killed_ = true;
    return Killed();
  }
  log_.push_back(what);
  return {};
}

int ModelDisk::NewInode() {
  // Inodes are added and not erased, so a number stays valid for the disk's life. Adding one can
  // move the others, so no reference to an inode may be held across this call.
  now_.inodes.emplace_back();
  return static_cast<int>(now_.inodes.size() - 1);
}

// Must run after the cache has changed, since it copies whole sectors from it. A 20-byte write at
// 500 touches bytes in two sectors and adds a version to both.
void ModelDisk::Changed(int inode, uint64_t from, uint64_t to, uint64_t old_size) {
  Inode& node = now_.inodes[static_cast<size_t>(inode)];
  // An empty range has no last byte, and at zero to - 1 would wrap around.
  if (to > from) {
    for (uint64_t sector = from / kSectorSize; sector <= (to - 1) / kSectorSize; ++sector) {
      node.sectors[sector].push_back({++sequence_, 0, SectorOf(node.cached, sector)});
    }
  }
  if (node.cached.size() != old_size) node.sizes.push_back({++sequence_, node.cached.size(), {}});
}

Status ModelDisk::FlushFile(int inode) {
  Inode& node = now_.inodes[static_cast<size_t>(inode)];
  // Pending versions go before the failure is decided, so a cut right after a failed flush finds
  // just the old durable bytes.
  node.sectors.clear();
  node.sizes.clear();
  if (++flushes_ == fail_flush_at_) return Status(ErrorCode::kIo, "injected EIO of a flush");
  node.durable = node.cached;
  return {};
}

std::string ModelDisk::CallName(int call) const {
  for (const std::string& entry : log_) {
    // Noted events carry the "* " prefix and don't use up a call number.
    if (entry.rfind("* ", 0) != 0 && --call == 0) return entry;
  }
  return "after the run";
}

Image ModelDisk::Cached() const {
  Image image;
  for (const auto& [name, inode] : now_.cached_names) {
    image[name] = now_.inodes[static_cast<size_t>(inode)].cached;
  }
  return image;
}

namespace {

// Every pick of one option for each of `options` slots: all of them when
// there are few, otherwise, taking the options as units made in the order of
// `sequence`, every prefix, each with one unit dropped or one later unit
// added. `use` gets, per slot, -1 (its first state) or the option taken.
void ForEachPick(const std::vector<std::vector<uint64_t>>& options,
                 const std::function<void(const std::vector<int>&)>& use) {
  uint64_t combinations = 1;
  for (const auto& slot : options) {
    // The extra one stands for the slot's first state: slots with two versions and one version
    // give 3 * 2 = 6 picks. Stopping at the limit keeps the product from overflowing.
    combinations *= slot.size() + 1;
    if (combinations > kMaxCombinations) break;
  }
  std::vector<int> pick(options.size(), -1);
  if (combinations <= kMaxCombinations) {
    for (uint64_t n = 0; n < combinations; ++n) {
      uint64_t rest = n;
      for (size_t s = 0; s < options.size(); ++s) {
        // Reads n as a number with a different base per slot. With bases 3 and 2, n = 4 gives
        // digits 1 and 1, so both slots take option 0; n = 0 leaves all at -1. With no slots, one
        // empty pick is still used.
        pick[s] = static_cast<int>(rest % (options[s].size() + 1)) - 1;
        rest /= options[s].size() + 1;
      }
      use(pick);
    }
    return;
  }
  struct Unit {
    uint64_t sequence;
    size_t slot;
    int option;
  };
  std::vector<Unit> units;
  for (size_t s = 0; s < options.size(); ++s) {
    for (size_t o = 0; o < options[s].size(); ++o) {
      units.push_back({options[s][o], s, static_cast<int>(o)});
    }
  }
  // Sequence numbers are unique across the disk, so this restores the one order in which changes
  // to all slots were made.
  std::sort(units.begin(), units.end(),
            [](const Unit& a, const Unit& b) { return a.sequence < b.sequence; });
  const auto use_kept = [&](const std::vector<bool>& kept) {
    std::fill(pick.begin(), pick.end(), -1);
    // In order, so that the last unit kept of a slot wins.
    for (size_t u = 0; u < units.size(); ++u) {
      if (kept[u]) pick[units[u].slot] = units[u].option;
    }
    use(pick);
  };
  std::vector<bool> kept(units.size());
  for (size_t prefix = 0; prefix <= units.size(); ++prefix) {
    if (prefix > 0) kept[prefix - 1] = true;
    use_kept(kept);
    // Dropping a unit lets an earlier kept version of the same slot show through, not necessarily
    // the state on disk.
    for (size_t dropped = 0; dropped < prefix; ++dropped) {
      kept[dropped] = false;
      use_kept(kept);
      kept[dropped] = true;
    }
    // Starts one past the next unit, because adding that one would just give the next prefix. For
    // n units this makes n * n + n + 1 picks: 183 for 13 single-version slots, instead of 8192.
    for (size_t early = prefix + 1; early < units.size(); ++early) {
      kept[early] = true;
      use_kept(kept);
      kept[early] = false;
    }
  }
}

}  // namespace

std::set<Bytes> ModelDisk::ContentsAfterCut(const Inode& node) {
  // The slots: each sector written since the flush, then the size.
  std::vector<const std::vector<Version>*> slots;
  for (const auto& entry : node.sectors) slots.push_back(&entry.second);
  // The size must be the last slot, since the code below finds it with pick.back() and matches
  // sectors by map order.
  if (!node.sizes.empty()) slots.push_back(&node.sizes);
  std::vector<std::vector<uint64_t>> options;
  for (const auto* versions : slots) {
    options.emplace_back();
    for (const Version& version : *versions) options.back().push_back(version.sequence);
  }
  std::set<Bytes> contents;
  ForEachPick(options, [&](const std::vector<int>& pick) {
    uint64_t size = node.durable.size();
    if (!node.sizes.empty() && pick.back() >= 0) {
      size = node.sizes[static_cast<size_t>(pick.back())].size;
    }
    // Zeros show wherever the surviving size grew but the sectors written there did not survive.
    Bytes bytes(static_cast<size_t>(size), 0);
    std::copy_n(node.durable.begin(), std::min<size_t>(bytes.size(), node.durable.size()),
                bytes.begin());
    size_t slot = 0;
    for (const auto& [sector, versions] : node.sectors) {
      // The slot advances even when the sector keeps its durable bytes, or later sectors would
      // read the wrong pick.
      const int version = pick[slot++];
      if (version < 0) continue;
      const Bytes& sector_bytes = versions[static_cast<size_t>(version)].bytes;
      const uint64_t start = sector * kSectorSize;
      // A shorter surviving size clips the sector, perhaps to nothing. Different picks can then
      // give equal bytes, which the set merges.
      for (size_t i = 0; i < kSectorSize && start + i < bytes.size(); ++i) {
        bytes[static_cast<size_t>(start + i)] = sector_bytes[i];
      }
    }
    contents.insert(std::move(bytes));
  });
  return contents;
}

std::set<std::map<std::string, int>> ModelDisk::NamesAfterCut(const Contents& contents,
                                                              DirectoryLoss loss) {
  if (loss == DirectoryLoss::kNone) return {contents.cached_names};
  std::vector<std::vector<uint64_t>> options;
  // A slot with one option is a change either kept or lost, so three changes give eight picks.
  for (const DirectoryChange& change : contents.changes) options.push_back({change.sequence});
  std::set<std::map<std::string, int>> namespaces;
  ForEachPick(options, [&](const std::vector<int>& pick) {
    std::map<std::string, int> names = contents.durable_names;
    for (size_t i = 0; i < contents.changes.size(); ++i) {
      if (pick[i] < 0) continue;
      // A change is of the file it was made to, as a journal records it.
      const DirectoryChange& change = contents.changes[i];
      const auto named = names.find(change.name);
      // Guards a name that an earlier lost change would have moved. If renaming y (inode 2) over x
      // (inode 1) is lost but the later removal of x survives, x still names inode 1 and stays.
      const bool names_it = named != names.end() && named->second == change.inode;
      if (change.change != NameChange::kCreate && names_it) names.erase(named);
      if (change.change == NameChange::kCreate) names[change.name] = change.inode;
      // Applies even if the old name is absent: when a temporary file's creation is lost but its
      // rename survives, the target still appears.
      if (change.change == NameChange::kRename) names[change.to] = change.inode;
    }
    namespaces.insert(std::move(names));
  });
  return namespaces;
}

std::vector<Image> ModelDisk::StatesAfterCut(
    DirectoryLoss loss, const std::function<bool(const std::string&)>& unread) const {
  return StatesAfterCutOf(now_, loss, unread);
}

std::vector<Image> ModelDisk::StatesAfterCutOf(
    const Contents& disk, DirectoryLoss loss,
    const std::function<bool(const std::string&)>& unread) {
  // An inode's possible contents don't depend on its names, so they are worked out once and reused
  // for each set of names.
  std::map<int, std::vector<Bytes>> contents;
  std::set<Image> states;
  for (const auto& names_on_disk : NamesAfterCut(disk, loss)) {
    // Whatever a file nobody reads holds, it counts as empty.
    std::map<std::string, int> names;
    for (const auto& [name, inode] : names_on_disk) {
      names[name] = unread && unread(name) ? -1 : inode;
    }
    // Inode -1 stands for unread files and has a single, empty content, so they don't multiply the
    // states.
    contents[-1] = {Bytes()};
    std::vector<int> inodes;
    for (const auto& entry : names) {
      if (contents.count(entry.second) == 0) {
        const std::set<Bytes> possible =
            ContentsAfterCut(disk.inodes[static_cast<size_t>(entry.second)]);
        contents[entry.second].assign(possible.begin(), possible.end());
      }
      // An inode under two names is listed once, so both names show the same contents in any one
      // image.
      if (std::find(inodes.begin(), inodes.end(), entry.second) == inodes.end()) {
        inodes.push_back(entry.second);
      }
    }
    // Every file's contents with every other's.
    std::vector<size_t> choice(inodes.size(), 0);
    // Counts like an odometer, with the first inode turning fastest. Two inodes with two and three
    // possible contents give six images, and no names at all gives one empty image.
    for (;;) {
      Image image;
      for (const auto& [name, inode] : names) {
        const size_t at =
            static_cast<size_t>(std::find(inodes.begin(), inodes.end(), inode) - inodes.begin());
        image[name] = contents[inode][choice[at]];
      }
      states.insert(std::move(image));
      size_t i = 0;
      while (i < inodes.size() && ++choice[i] == contents[inodes[i]].size()) choice[i++] = 0;
      // Running off the end means each wheel has wrapped back to zero, so the combinations are
      // used up.
      if (i == inodes.size()) break;
    }
  }
  // Copied from a set, the states are distinct and in sorted order, the same on each run.
  return {states.begin(), states.end()};
}

}  // namespace affiliate::testing
