// Every edit the crash test makes, cut by a power failure at every changing
// call over a model disk (model_disk.h) that keeps any mix of what was not
// flushed, and, strictly, loses name changes the directory's flush did not
// reach. In every state a cut can leave:
//  - the ID the DLL would read from FILE is the old one, the new one or none;
//  - FILE holds its old bytes or its new ones, or its undo record lies
//    beside it (to a copy: FILE is untouched, OUT is its old self, or the
//    new result, or, new, not there);
//  - no name is left but those an edit may leave, and a copy named complete
//    is complete;
//  - the same command, run again, succeeds with exactly a clean run's
//    result, on disk, and leaves nothing behind: no state needs a person.
// The states of a run that recovers from a cut state are cut in turn, and a
// flush that fails and forgets its sectors (as Linux's do) is followed by
// another run and a cut at any point of it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "affiliate/stamping/file_edit.h"
#include "affiliate/stamping/parsed_file.h"
#include "affiliate/stamping/plan.h"
#include "stamping/planning/src/pe_checksum.h"
#include "stamping/src/open_file_edit.h"
#include "stamping/src/replacement.h"
#include "stamping/src/undo_record_file.h"
#include "tests/stamping/id_at_end.h"
#include "tests/stamping/model_disk.h"
#include "tests/support/signed_pe_builder.h"

namespace affiliate::stamping {
namespace {

using testing::DirectoryLoss;
using testing::DiskOptions;
using testing::Image;
using testing::ModelDisk;

const std::string kFile = "FILE";
const std::string kOut = "OUT";
const std::string kRecord = UndoRecordPathFor(kFile);

enum class Where { kInPlace, kNewOut, kOldOut };

struct Scenario {
  std::string name;
  Bytes original;
  std::optional<std::string> id;  // none: clear
  Where where = Where::kInPlace;
  DiskOptions disk;
  // Cut the runs from the states a cut leaves too, and fail every flush: not
  // for every alignment of a plain stamp, which would take long.
  bool thorough = true;
  // And before that, kill a run at every call.
  bool every_kill = false;
};

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The ID the DLL reads from a file's last bytes, or "(none)".
std::string DllId(const Bytes& file) { return IdAtEnd(file, stamp::ReadMode::kWindowsText); }

Plan PlanFor(const Bytes& file, const std::optional<std::string>& id) {
  ParsedFile parsed;
  EXPECT_TRUE(ParseFile(MemoryByteSource(file), &parsed).ok());
  Plan plan;
  EXPECT_TRUE((id ? PlanSet(parsed, *id, &plan) : PlanClear(parsed, &plan)).ok());
  return plan;
}

Bytes ResultOf(const Bytes& original, const std::optional<std::string>& id) {
  const Plan plan = PlanFor(original, id);
  Bytes result(static_cast<size_t>(plan.new_size));
  EXPECT_TRUE(ReadResult(MemoryByteSource(original), plan, 0, result.data(), result.size()).ok());
  return result;
}

Bytes WithChecksum(Bytes pe) {
  testing::PutLe32(pe, testing::kChecksumOffset, 0);
  internal::PeChecksum sum;
  sum.Add(0, pe.data(), pe.size());
  testing::PutLe32(pe, testing::kChecksumOffset, sum.Finish(pe.size()));
  return pe;
}

// A signed file whose stamp `id` would end `past` bytes after a sector
// boundary, so that the stamp straddles it.
Bytes SignedEndingPast(size_t past, const Bytes& unauthenticated, bool checksum) {
  for (size_t digest = 200; digest < 4000;) {
    Bytes pe = testing::MakePe(testing::MakeSignature(digest, unauthenticated), 0);
    const size_t end = ResultOf(pe, std::string("SIGNED-1")).size() % testing::kSectorSize;
    if (end == past) return checksum ? WithChecksum(pe) : pe;
    // The end moves with the digest's length, in steps of 8.
    digest += std::max<size_t>(1, (past + testing::kSectorSize - end) % testing::kSectorSize / 2);
  }
  ADD_FAILURE() << "no signed file ends " << past << " bytes into a sector";
  return {};
}

// The crash test's edits, and the plain ones at every alignment of their
// stamps to a sector boundary.
std::vector<Scenario> Scenarios() {
  const struct {
    const char* name;
    const char* original;
    std::optional<std::string> id;
    bool kill_first = false;  // kill a run at every call before the failing flushes
  } plain[] = {
      {"plain set", "setup body", "R-1"},
      {"plain replace, shorter", "setup bodyLONGID-999aff", "X"},
      {"plain replace, longer", "setup bodyX1aff", "LONGID-99"},
      {"plain replace, as long", "setup bodyABC3aff", "XYZ", true},
      {"plain clear", "setup bodyLONGID-999aff", std::nullopt, true},
      {"plain replace over a stacked stamp", "setup bodyA1affB1aff", "C"},
      {"plain replace after 'staff'", "our staffR-13aff", "R-2"},
      // An old or a new ID whose first bytes look like a stamp.
      {"plain replace of an ID holding a stamp", "setup bodyQ1affZZZZ9aff", "X"},
      {"plain replace with an ID holding a stamp", "setup bodyX1aff", "Q1affZZZZ"},
  };
  std::vector<Scenario> scenarios;
  for (const auto& base : plain) {
    const Bytes original = AsBytes(base.original);
    const Plan plan = PlanFor(original, base.id);
    const size_t longest = std::max(plan.original_tail.size(), plan.tail.size());
    for (size_t before = 0; before <= longest; ++before) {
      // The sector boundary falls `before` bytes after `keep`; thoroughly
      // where it parts the old or the new stamp's last byte from the rest.
      Bytes shifted(testing::kSectorSize - static_cast<size_t>(plan.keep) - before, 'x');
      shifted.insert(shifted.end(), original.begin(), original.end());
      const bool thorough =
          before + 1 == plan.original_tail.size() || before + 1 == plan.tail.size();
      scenarios.push_back({std::string(base.name) + ", sector boundary " + std::to_string(before) +
                               " bytes into the tail",
                           shifted, base.id, Where::kInPlace, DiskOptions{}, thorough,
                           thorough && base.kill_first && before + 1 == plan.original_tail.size()});
    }
  }
  const Bytes timestamp = testing::MakeOtherAttribute(900);
  for (const size_t past : {size_t{8}, size_t{16}, size_t{200}}) {
    const std::string at = ", ending " + std::to_string(past) + " bytes into a sector";
    const bool thorough = past == 8;
    const Bytes signed_file = SignedEndingPast(past, {}, past != 200);
    const Bytes timestamped = SignedEndingPast(past, timestamp, past == 200);
    const Bytes signed_stamped = ResultOf(signed_file, std::string("SIGNED-1"));
    const Bytes timestamped_stamped = ResultOf(timestamped, std::string("SIGNED-1"));
    scenarios.push_back({"signed set" + at, signed_file, "SIG-42", Where::kInPlace, DiskOptions{},
                         thorough, false});
    scenarios.push_back({"signed replace" + at, signed_stamped, "S", Where::kInPlace, DiskOptions{},
                         thorough, thorough});
    scenarios.push_back({"signed clear" + at, signed_stamped, std::nullopt, Where::kInPlace,
                         DiskOptions{}, thorough, false});
    scenarios.push_back({"timestamped set" + at, timestamped, "TS-1", Where::kInPlace,
                         DiskOptions{}, thorough, false});
    scenarios.push_back({"timestamped clear" + at, timestamped_stamped, std::nullopt,
                         Where::kInPlace, DiskOptions{}, thorough, false});
  }
  const Bytes signed_file = SignedEndingPast(8, {}, true);
  const Bytes timestamped = ResultOf(SignedEndingPast(16, timestamp, false), std::string("TS-1"));
  for (const bool unnamed : {true, false}) {
    for (const bool over_open : {true, false}) {
      const std::string system = std::string(unnamed ? ", unnamed files" : ", named copies") +
                                 (over_open ? "" : ", no rename over an open file");
      const DiskOptions disk{unnamed, over_open};
      scenarios.push_back(
          {"plain set to a new OUT" + system, AsBytes("setup body"), "R-1", Where::kNewOut, disk});
      scenarios.push_back(
          {"signed set over an OUT" + system, signed_file, "SIG-42", Where::kOldOut, disk});
      scenarios.push_back({"timestamped clear over an OUT" + system, timestamped, std::nullopt,
                           Where::kOldOut, disk});
    }
  }
  return scenarios;
}

// What a clean run of a scenario starts from and gives.
struct Expected {
  Image start;
  Bytes result;  // FILE's new bytes, or OUT's
  std::string old_id;
  std::string new_id;
};

Expected ExpectedOf(const Scenario& scenario) {
  Expected expected;
  expected.start[kFile] = scenario.original;
  if (scenario.where == Where::kOldOut) expected.start[kOut] = AsBytes("what OUT held");
  expected.result = ResultOf(scenario.original, scenario.id);
  expected.old_id = DllId(scenario.original);
  expected.new_id = DllId(expected.result);
  return expected;
}

Status RunCommand(const Scenario& scenario, ModelDisk& disk) {
  const std::unique_ptr<Directory> directory = disk.OpenDirectory();
  const std::unique_ptr<File> file = disk.OpenFile(kFile);
  const Edit edit = scenario.id ? Edit::Set(*scenario.id) : Edit::Clear();
  EditReport report;
  if (scenario.where == Where::kInPlace) {
    internal::UndoRecordFile store(*directory, kRecord);
    return internal::EditOpenFileInPlace(*file, store, edit, &report);
  }
  const internal::ReplacementTarget out{*directory, kOut, kOut};
  return internal::EditOpenFileToCopy(*file, out, edit, &report, [&disk] {
    disk.Note("unlock FILE");
    return Status();
  });
}

bool IsCopyName(const std::string& name, bool* complete) {
  const std::string prefix = kOut + internal::kCopyInfix;
  const std::string incomplete = internal::kIncompleteSuffix;
  if (name.rfind(prefix, 0) != 0) return false;
  const size_t rest = name.size() - prefix.size();
  *complete = rest == 8;
  return rest == 8 ||
         (rest == 8 + incomplete.size() &&
          name.compare(name.size() - incomplete.size(), incomplete.size(), incomplete) == 0);
}

// Nothing reads a record that was being saved, or a copy that may be
// incomplete: what they hold does not count.
bool Unread(const std::string& name) {
  bool complete = false;
  return name == internal::TemporaryRecordName(kRecord) ||
         (IsCopyName(name, &complete) && !complete);
}

std::string Describe(const Image& image) {
  std::string text;
  for (const auto& [name, bytes] : image) {
    text += " " + name + "(" + std::to_string(bytes.size()) + " bytes, ID " + DllId(bytes) + ")";
  }
  return text;
}

// What is wrong with a state a cut left, or nothing.
std::string Judge(const Scenario& scenario, const Expected& expected, const Image& state) {
  const auto file = state.find(kFile);
  if (file == state.end()) return "FILE is gone";
  const std::string id = DllId(file->second);
  if (id != expected.old_id && id != expected.new_id && id != "(none)") {
    return "FILE reads as a third ID, \"" + id + "\"";
  }
  const bool in_place = scenario.where == Where::kInPlace;
  if (in_place && state.count(kRecord) == 0 && file->second != expected.start.at(kFile) &&
      file->second != expected.result) {
    return "FILE is neither old nor new, and there is no undo record";
  }
  if (!in_place && file->second != expected.start.at(kFile)) return "FILE changed";
  for (const auto& [name, bytes] : state) {
    bool complete = false;
    if (name == kFile) continue;
    if (in_place && (name == kRecord || name == internal::TemporaryRecordName(kRecord))) continue;
    if (!in_place && name == kOut) {
      const auto old_out = expected.start.find(kOut);
      if (bytes != expected.result && (old_out == expected.start.end() || bytes != old_out->second))
        return "OUT is neither its old self nor the new result";
      continue;
    }
    if (!in_place && IsCopyName(name, &complete)) {
      if (complete && bytes != expected.result) return name + " is named complete but is not";
      continue;
    }
    return "an unexpected " + name;
  }
  return {};
}

// The same command on the state a cut left, without faults: it must succeed
// with the clean run's result, on disk, and leave only FILE and OUT, and the
// copies a cut before it left.
std::string JudgeNextRun(const Scenario& scenario, const Expected& expected, const Image& state) {
  ModelDisk disk(state, scenario.disk);
  const Status status = RunCommand(scenario, disk);
  if (!status.ok()) return "running the command again fails: " + status.message();
  const std::vector<Image> after = disk.StatesAfterCut(DirectoryLoss::kStrict);
  if (after.size() != 1) return "running the command again leaves it not on disk";
  const Image& result = after.front();
  const std::string& target = scenario.where == Where::kInPlace ? kFile : kOut;
  if (result.count(target) == 0 || result.at(target) != expected.result) {
    return "running the command again does not give the clean run's result";
  }
  for (const auto& entry : result) {
    bool complete = false;
    if (entry.first != kFile && entry.first != kOut &&
        !(IsCopyName(entry.first, &complete) && state.count(entry.first) != 0)) {
      return "running the command again leaves " + entry.first;
    }
  }
  return {};
}

class PowerCut {
 public:
  PowerCut(const Scenario& scenario, DirectoryLoss loss)
      : scenario_(scenario), loss_(loss), expected_(ExpectedOf(scenario)) {}

  // Cuts the run from the start at every call, then the runs from the
  // states that leaves, `depth` runs deep.
  void CutEveryCall(int depth) {
    seen_.insert(expected_.start);
    std::vector<std::pair<Image, std::string>> level = {{expected_.start, ""}};
    for (int run = 1; run <= depth; ++run) {
      std::vector<std::pair<Image, std::string>> next;
      for (const auto& [start, path] : level) {
        ModelDisk clean(start, scenario_.disk);
        clean.RecordEveryCall();
        static_cast<void>(RunCommand(scenario_, clean));
        for (int cut = 1; cut <= clean.changing_calls() + 1; ++cut) {
          const std::string where =
              path + "cut at call " + std::to_string(cut) + " (" + clean.CallName(cut) + ")";
          for (Image& state : clean.StatesAfterCutAt(cut, loss_, Unread)) {
            if (Check(state, where)) next.emplace_back(std::move(state), where + ", then ");
          }
        }
      }
      level = std::move(next);
    }
  }

  // On one cache, as runs after a kill see it: a run killed at call `kill`
  // (or, with 0, none), then one whose file flush `flush` fails and forgets
  // its sectors, then one cut at every call. Every kill and flush up to
  // `kills` and `flushes`.
  void KillFailThenCut(bool every_kill) {
    ModelDisk clean(expected_.start, scenario_.disk);
    static_cast<void>(RunCommand(scenario_, clean));
    for (int kill = 0; kill <= (every_kill ? clean.changing_calls() : 0); ++kill) {
      ModelDisk killed(expected_.start, scenario_.disk);
      if (kill > 0) {
        killed.KillAt(kill);
        static_cast<void>(RunCommand(scenario_, killed));
        killed.Restart();
      }
      ModelDisk flushes = killed;
      static_cast<void>(RunCommand(scenario_, flushes));
      for (int flush = 1; flush <= flushes.file_flushes() - killed.file_flushes(); ++flush) {
        ModelDisk failed = killed;
        failed.FailFlushAt(killed.file_flushes() + flush);
        static_cast<void>(RunCommand(scenario_, failed));
        ModelDisk last = failed;
        last.RecordEveryCall();
        static_cast<void>(RunCommand(scenario_, last));
        for (int cut = failed.changing_calls() + 1; cut <= last.changing_calls() + 1; ++cut) {
          const std::string where =
              (kill > 0 ? "a run killed at call " + std::to_string(kill) + ", then " : "") +
              "a run whose flush " + std::to_string(flush) + " failed, then one cut at its call " +
              std::to_string(cut - failed.changing_calls());
          for (const Image& state : last.StatesAfterCutAt(cut, loss_, Unread)) {
            Check(state, where);
          }
        }
      }
    }
  }

  // Where a file open elsewhere can be renamed over, FILE stays locked
  // until OUT has its new name.
  void CheckTheLockIsHeldUntilTheRename() {
    if (scenario_.where == Where::kInPlace || !scenario_.disk.renames_over_open_files) return;
    ModelDisk disk(expected_.start, scenario_.disk);
    ASSERT_TRUE(RunCommand(scenario_, disk).ok());
    const std::vector<std::string>& log = disk.log();
    const auto unlock = std::find(log.begin(), log.end(), "* unlock FILE");
    const auto named = std::find_if(log.begin(), log.end(), [](const std::string& call) {
      return call == "link " + kOut ||
             (call.rfind("rename ", 0) == 0 && call.compare(call.size() - 4, 4, " " + kOut) == 0);
    });
    EXPECT_TRUE(named < unlock) << scenario_.name << ": FILE was unlocked before OUT was in place";
  }

  int states() const { return static_cast<int>(seen_.size()); }
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  bool Check(const Image& state, const std::string& where) {
    if (!seen_.insert(state).second) return false;
    std::string problem = Judge(scenario_, expected_, state);
    if (problem.empty()) problem = JudgeNextRun(scenario_, expected_, state);
    if (!problem.empty()) problems_.push_back(where + ": " + problem + ";" + Describe(state));
    return problem.empty();
  }

  const Scenario& scenario_;
  DirectoryLoss loss_;
  Expected expected_;
  std::set<Image> seen_;
  std::vector<std::string> problems_;
};

TEST(PowerCut, EveryStateACutLeavesIsOneTheNextRunFinishesExactly) {
  int states = 0;
  int scenarios = 0;
  // Strictly: its states include those of a disk that keeps every name.
  for (const Scenario& scenario : Scenarios()) {
    PowerCut cut(scenario, DirectoryLoss::kStrict);
    cut.CutEveryCall(scenario.thorough ? 2 : 1);
    if (scenario.thorough) cut.KillFailThenCut(scenario.every_kill);
    cut.CheckTheLockIsHeldUntilTheRename();
    states += cut.states();
    ++scenarios;
    EXPECT_TRUE(cut.problems().empty()) << scenario.name << ": " << cut.problems().size()
                                        << " bad states, first " << cut.problems().front();
  }
  std::printf("%d scenarios, %d distinct states after cuts\n", scenarios, states);
}

}  // namespace
}  // namespace affiliate::stamping
