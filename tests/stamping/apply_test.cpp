// Applying plans through a file that fails or "crashes" at every call in
// turn: afterwards the file holds its old bytes or its new ones, or an undo
// record from which the next run restores one of them, and a success means
// exactly the new bytes.
#include "affiliate/stamping/apply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "tests/stamping/id_at_end.h"
#include "tests/support/signed_pe_builder.h"

namespace affiliate::stamping {
namespace {

using testing::MakeOtherAttribute;
using testing::MakePe;
using testing::MakeSignature;

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What survives a run: the file's bytes and the undo record beside it.
struct Disk {
  Bytes file;
  std::optional<Bytes> record;
};

enum class Fault {
  kNone,
  kCrash,       // the process dies as call N begins: N and every later call do nothing
  kFailOnce,    // call N fails (a failing write puts half of its bytes down first)
  kFailFromOn,  // call N and every later one fail
};

// A file and its undo record on `disk`, whose changing calls are counted.
class FaultyFile final : public File, public UndoRecordStore {
 public:
  FaultyFile(Disk* disk, Fault fault, int at) : disk_(disk), fault_(fault), at_(at) {}

  int changing_calls() const { return calls_; }

  Status CurrentSize(uint64_t* size) const override {
    if (dead_) return Dead();
    *size = disk_->file.size();
    return {};
  }
  Status ReadUpTo(uint64_t offset, void* data, size_t length, size_t* got) const override {
    if (dead_) return Dead();
    *got = offset >= disk_->file.size()
               ? 0
               : static_cast<size_t>(std::min<uint64_t>(length, disk_->file.size() - offset));
    std::copy_n(disk_->file.begin() + static_cast<long>(offset), *got, static_cast<uint8_t*>(data));
    return {};
  }
  Status WriteAt(uint64_t offset, const void* data, size_t length) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (Status status = Call(); !status.ok()) {
      if (!dead_) Write(offset, bytes, length / 2);
      return status;
    }
    Write(offset, bytes, length);
    return {};
  }
  Status Truncate(uint64_t size) override {
    if (Status status = Call(); !status.ok()) return status;
    disk_->file.resize(static_cast<size_t>(size), 0);
    return {};
  }
  Status Sync() override { return Call(); }

  Status Load(std::optional<Bytes>* record) override {
    if (dead_) return Dead();
    *record = disk_->record;
    return {};
  }
  Status Save(const Bytes& record) override {
    // Saved under another name and renamed: there or not, never in part.
    if (Status status = Call(); !status.ok()) return status;
    disk_->record = record;
    return {};
  }
  Status Remove() override {
    if (Status status = Call(); !status.ok()) return status;
    disk_->record.reset();
    return {};
  }

 private:
  static Status Dead() { return Status(ErrorCode::kIo, "the process is gone"); }

  Status Call() {
    if (dead_) return Dead();
    ++calls_;
    const bool faulty = (fault_ == Fault::kFailFromOn && calls_ >= at_) || calls_ == at_;
    if (!faulty || fault_ == Fault::kNone) return {};
    if (fault_ == Fault::kCrash) {
      dead_ = true;
      return Dead();
    }
    return Status(ErrorCode::kIo, "injected failure");
  }

  void Write(uint64_t offset, const uint8_t* bytes, size_t length) {
    if (disk_->file.size() < offset + length)
      disk_->file.resize(static_cast<size_t>(offset + length), 0);
    std::copy_n(bytes, length, disk_->file.begin() + static_cast<long>(offset));
  }

  Disk* disk_;
  Fault fault_;
  int at_;
  int calls_ = 0;
  bool dead_ = false;
};

struct Scenario {
  const char* name;
  Bytes original;
  std::optional<std::string> id;  // none: clear
};

Plan PlanFor(const Bytes& file, const std::optional<std::string>& id) {
  ParsedFile parsed;
  EXPECT_TRUE(ParseFile(MemoryByteSource(file), &parsed).ok());
  Plan plan;
  EXPECT_TRUE((id ? PlanSet(parsed, *id, &plan) : PlanClear(parsed, &plan)).ok());
  return plan;
}

Bytes ResultOf(const Bytes& original, const Plan& plan) {
  Bytes result(static_cast<size_t>(plan.new_size));
  EXPECT_TRUE(ReadResult(MemoryByteSource(original), plan, 0, result.data(), result.size()).ok());
  return result;
}

// The ID the library would read, or "(none)".
std::string IdIn(const Bytes& file) { return IdAtEnd(file, stamp::ReadMode::kBinary); }

std::vector<Scenario> Scenarios() {
  Bytes signed_file = MakePe(MakeSignature(300), 0);
  Bytes timestamped = MakePe(MakeSignature(300, MakeOtherAttribute(900)), 0);
  // Stamped once, so that the scenarios below replace and clear a stamp.
  const auto stamped = [](const Bytes& file, const std::string& id) {
    return ResultOf(file, PlanFor(file, id));
  };
  return {
      {"plain set", AsBytes("setup body"), "R-1"},
      {"plain replace with a shorter ID", AsBytes("setup bodyLONGID-999aff"), "X"},
      {"plain replace with a longer ID", AsBytes("setup bodyX1aff"), "LONGID-99"},
      {"plain clear", AsBytes("setup bodyLONGID-999aff"), std::nullopt},
      // What stands before the stamp may end in a marker of its own.
      {"plain replace over a stacked stamp", AsBytes("setup bodyA1affB1aff"), "C"},
      {"plain replace after 'staff'", AsBytes("our staffR-13aff"), "R-2"},
      {"plain replace of an ID holding a stamp", AsBytes("setup bodyQ1affZZZZ9aff"), "X"},
      {"signed set", signed_file, "SIGNED-1"},
      {"signed replace", stamped(signed_file, "SIGNED-1"), "S"},
      {"signed clear", stamped(signed_file, "SIGNED-1"), std::nullopt},
      {"timestamped set", timestamped, "TS-1"},
      {"timestamped clear", stamped(timestamped, "TS-1"), std::nullopt},
  };
}

// Runs the edit with `fault` at call `at`; false once `at` is past the last
// call, when the run was a clean one.
bool RunWithFault(const Scenario& scenario, Fault fault, int at, Disk* disk, Status* status) {
  disk->file = scenario.original;
  disk->record.reset();
  FaultyFile file(disk, fault, at);
  *status = ApplyInPlace(PlanFor(scenario.original, scenario.id), file, file);
  return at <= file.changing_calls();
}

// The next run: undoes what the faulty one left, then does the edit again.
void ExpectNextRunFinishes(const Scenario& scenario, const Bytes& old_bytes, const Bytes& new_bytes,
                           Disk* disk, const std::string& where) {
  FaultyFile healthy(disk, Fault::kNone, 0);
  Recovery recovery = Recovery::kNone;
  ASSERT_TRUE(RecoverInterruptedEdit(healthy, healthy, &recovery).ok()) << where;
  EXPECT_FALSE(disk->record) << where;
  // Without a record the file stays as it was: old or new.
  EXPECT_TRUE(disk->file == old_bytes || (recovery == Recovery::kNone && disk->file == new_bytes))
      << where;
  const Plan again = PlanFor(disk->file, scenario.id);
  ASSERT_TRUE(ApplyInPlace(again, healthy, healthy).ok()) << where;
  EXPECT_EQ(disk->file, new_bytes) << where;
}

TEST(ApplyInPlace, ACrashAtAnyCallLeavesTheOldOrTheNewFileOrARecordThatRestoresOne) {
  for (const Scenario& scenario : Scenarios()) {
    const Bytes& old_bytes = scenario.original;
    const Bytes new_bytes = ResultOf(old_bytes, PlanFor(old_bytes, scenario.id));
    for (int at = 1;; ++at) {
      Disk disk;
      Status status;
      if (!RunWithFault(scenario, Fault::kCrash, at, &disk, &status)) break;
      const std::string where =
          std::string(scenario.name) + ", crash at call " + std::to_string(at);
      EXPECT_FALSE(status.ok()) << where;
      if (!disk.record) {
        EXPECT_TRUE(disk.file == old_bytes || disk.file == new_bytes) << where;
      }
      // Never another ID than the old or the new one, whatever the state.
      const std::string id = IdIn(disk.file);
      EXPECT_TRUE(id == IdIn(old_bytes) || id == IdIn(new_bytes) || id == "(none)")
          << where << ": " << id;
      ExpectNextRunFinishes(scenario, old_bytes, new_bytes, &disk, where);
    }
  }
}

TEST(ApplyInPlace, AFailedCallIsUndoneOrReportedWithTheStateAndTheRecordKept) {
  for (const Fault fault : {Fault::kFailOnce, Fault::kFailFromOn}) {
    for (const Scenario& scenario : Scenarios()) {
      const Bytes& old_bytes = scenario.original;
      const Bytes new_bytes = ResultOf(old_bytes, PlanFor(old_bytes, scenario.id));
      for (int at = 1;; ++at) {
        Disk disk;
        Status status;
        if (!RunWithFault(scenario, fault, at, &disk, &status)) break;
        const std::string where = std::string(scenario.name) +
                                  (fault == Fault::kFailOnce ? ", one failure" : ", failures") +
                                  " from call " + std::to_string(at) + ": " + status.message();
        const std::string id = IdIn(disk.file);
        EXPECT_TRUE(id == IdIn(old_bytes) || id == IdIn(new_bytes) || id == "(none)")
            << where << ": " << id;
        if (status.ok()) {
          EXPECT_EQ(disk.file, new_bytes) << where;
        } else if (status.code() == ErrorCode::kUndoFailed) {
          // Only when the failures go on; the message says what was left.
          EXPECT_EQ(fault, Fault::kFailFromOn) << where;
          EXPECT_TRUE(disk.record) << where;
          EXPECT_NE(status.message().find("may be left"), std::string::npos) << where;
        } else if (disk.record) {
          // The edit never began, or was complete: the record says which.
          EXPECT_TRUE(disk.file == old_bytes || disk.file == new_bytes) << where;
        } else {
          EXPECT_EQ(disk.file, old_bytes) << where;
        }
        ExpectNextRunFinishes(scenario, old_bytes, new_bytes, &disk, where);
      }
    }
  }
}

// Another program changed the file between planning and the edit: its size,
// or, the size the same, a byte the plan replaces (of the stamp, or of a
// header field it patches). The record would put back bytes the file never
// held, and the edit would overwrite the other program's.
TEST(ApplyInPlace, RefusesAFileThatChangedSinceItWasPlannedFor) {
  const Bytes signed_file = MakePe(MakeSignature(300), 0);
  const Plan signed_plan = PlanFor(signed_file, std::string("S-1"));
  ASSERT_FALSE(signed_plan.patches.empty());
  const struct {
    const char* name;
    Bytes original;
    std::optional<std::string> id;
    std::function<void(Bytes&)> change;
  } cases[] = {
      {"a byte appended", AsBytes("setup body"), "R-1", [](Bytes& file) { file.push_back('!'); }},
      {"a byte of the stamp it replaces rewritten", AsBytes("setup bodyR-13aff"), "X",
       [](Bytes& file) { file[10] = 'Q'; }},
      {"a byte of the stamp it clears rewritten", AsBytes("setup bodyR-13aff"), std::nullopt,
       [](Bytes& file) { file[11] = '+'; }},
      {"a header field it patches rewritten", signed_file, "S-1",
       [&signed_plan](Bytes& file) {
         file[static_cast<size_t>(signed_plan.patches[0].offset)] ^= 0x01;
       }},
  };
  for (const auto& test : cases) {
    Disk disk{test.original, std::nullopt};
    const Plan plan = PlanFor(disk.file, test.id);
    test.change(disk.file);
    const Bytes changed = disk.file;
    FaultyFile file(&disk, Fault::kNone, 0);
    const Status status = ApplyInPlace(plan, file, file);
    EXPECT_EQ(status.code(), ErrorCode::kFileChanged) << test.name;
    EXPECT_NE(status.message().find("nothing was written"), std::string::npos)
        << test.name << ": " << status.message();
    EXPECT_EQ(disk.file, changed) << test.name;
    EXPECT_FALSE(disk.record) << test.name;
  }
}

// Another program that appends to the file once the edit's last flush has
// returned: the edit cannot undo that append, but must not report success.
class AppendAfterFlush final : public File {
 public:
  AppendAfterFlush(FaultyFile& file, Disk* disk, int flush, Bytes appended)
      : file_(file), disk_(disk), flush_(flush), appended_(std::move(appended)) {}

  int flushes() const { return flushes_; }

  Status CurrentSize(uint64_t* size) const override { return file_.CurrentSize(size); }
  Status ReadUpTo(uint64_t offset, void* data, size_t length, size_t* got) const override {
    return file_.ReadUpTo(offset, data, length, got);
  }
  Status WriteAt(uint64_t offset, const void* data, size_t length) override {
    return file_.WriteAt(offset, data, length);
  }
  Status Truncate(uint64_t size) override { return file_.Truncate(size); }
  Status Sync() override {
    Status status = file_.Sync();
    if (++flushes_ == flush_) {
      disk_->file.insert(disk_->file.end(), appended_.begin(), appended_.end());
    }
    return status;
  }

 private:
  FaultyFile& file_;
  Disk* disk_;
  int flush_;
  Bytes appended_;
  int flushes_ = 0;
};

TEST(ApplyInPlace, ReportsAnAppendThatCameAfterItsLastFlushAndKeepsIt) {
  for (const Scenario& scenario : Scenarios()) {
    const Plan plan = PlanFor(scenario.original, scenario.id);
    const Bytes appended = AsBytes("appended by another program");
    // A clean run first, for the number of its flushes.
    Disk clean{scenario.original, std::nullopt};
    FaultyFile clean_file(&clean, Fault::kNone, 0);
    AppendAfterFlush counting(clean_file, &clean, 0, {});
    ASSERT_TRUE(ApplyInPlace(plan, counting, clean_file).ok()) << scenario.name;
    ASSERT_GT(counting.flushes(), 0) << scenario.name;

    Disk disk{scenario.original, std::nullopt};
    FaultyFile faulty(&disk, Fault::kNone, 0);
    AppendAfterFlush file(faulty, &disk, counting.flushes(), appended);
    const Status status = ApplyInPlace(plan, file, faulty);
    EXPECT_EQ(status.code(), ErrorCode::kFileChanged) << scenario.name;
    EXPECT_NE(status.message().find("another program wrote to the file"), std::string::npos)
        << scenario.name << ": " << status.message();
    Bytes expected = clean.file;
    expected.insert(expected.end(), appended.begin(), appended.end());
    EXPECT_EQ(disk.file, expected) << scenario.name;
    EXPECT_FALSE(disk.record) << scenario.name;
  }
}

TEST(RecoverInterruptedEdit, TouchesNothingWhenTheFileNoLongerFitsTheRecord) {
  const Scenario scenario{"plain replace", AsBytes("setup bodyLONGID-999aff"), "X"};
  Disk disk;
  Status status;
  ASSERT_TRUE(RunWithFault(scenario, Fault::kCrash, 4, &disk, &status));
  ASSERT_TRUE(disk.record);
  // Someone copied a fresh setup file over the interrupted one.
  disk.file = AsBytes("another setup program, a little longer");
  const Bytes replaced = disk.file;
  FaultyFile file(&disk, Fault::kNone, 0);
  Recovery recovery = Recovery::kNone;
  EXPECT_EQ(RecoverInterruptedEdit(file, file, &recovery).code(), ErrorCode::kUndoRecordMismatch);
  EXPECT_EQ(disk.file, replaced);
  EXPECT_TRUE(disk.record);
}

// Earlier versions saved the record in place, so that a crash could leave
// one cut short, before the edit began.
TEST(RecoverInterruptedEdit, DropsAnEarlierVersionsRecordCutShortAndLeavesTheFile) {
  const Scenario scenario{"plain set", AsBytes("setup body"), "R-1"};
  Disk disk;
  Status status;
  // A run that stops right after saving its record.
  ASSERT_TRUE(RunWithFault(scenario, Fault::kCrash, 2, &disk, &status));
  Bytes whole = *disk.record;
  const std::string magic = "affiliate-stamp undo record ";
  ASSERT_EQ(std::string(whole.begin(), whole.begin() + 30), magic + "2\n");
  whole[magic.size()] = '1';
  // Within the magic line, within its first number (7 of 8 bytes), a byte
  // short of its new tail's end, of its checksum's.
  for (const size_t length : {size_t{0}, size_t{10}, size_t{30}, size_t{37}, whole.size() / 2,
                              whole.size() - 13, whole.size() - 1}) {
    disk.record = Bytes(whole.begin(), whole.begin() + static_cast<long>(length));
    FaultyFile file(&disk, Fault::kNone, 0);
    Recovery recovery = Recovery::kNone;
    ASSERT_TRUE(RecoverInterruptedEdit(file, file, &recovery).ok()) << length;
    EXPECT_EQ(recovery, Recovery::kDiscarded) << length;
    EXPECT_EQ(disk.file, scenario.original) << length;
    EXPECT_FALSE(disk.record) << length;
  }
}

// A record of full length that does not check out is no record cut short
// while it was saved: the file may be half-way, so both are kept.
TEST(RecoverInterruptedEdit, KeepsADamagedRecordAndTheFileAndRefuses) {
  const Scenario scenario{"plain set", AsBytes("setup body"), "R-1"};
  Disk disk;
  Status status;
  ASSERT_TRUE(RunWithFault(scenario, Fault::kCrash, 2, &disk, &status));
  const Bytes whole = *disk.record;
  const auto flipped = [&whole](size_t at) {
    Bytes record = whole;
    record[at] ^= 0x01;
    return record;
  };
  Bytes longer = whole;
  longer.push_back(0);
  const Bytes shorter(whole.begin(), whole.end() - 1);
  const struct {
    const char* name;
    Bytes record;
  } damaged[] = {
      {"a byte of the new tail", flipped(whole.size() - 13)},
      {"the checksum", flipped(whole.size() - 1)},
      {"a size", flipped(30)},
      {"a byte more than its fields", longer},
      // Renamed into place whole, this version's are never cut short.
      {"a byte less", shorter},
      {"the count of patches", flipped(whole.size() - 8)},
  };
  for (const auto& test : damaged) {
    disk.record = test.record;
    FaultyFile file(&disk, Fault::kNone, 0);
    Recovery recovery = Recovery::kNone;
    const Status recovered = RecoverInterruptedEdit(file, file, &recovery);
    EXPECT_EQ(recovered.code(), ErrorCode::kUndoRecordDamaged) << test.name;
    EXPECT_NE(recovered.message().find("remove the record"), std::string::npos) << test.name;
    EXPECT_EQ(disk.record, test.record) << test.name;
    EXPECT_EQ(disk.file, scenario.original) << test.name;
  }
}

// A copy holds exactly the result: one with bytes past it (another program
// wrote to it) is refused.
TEST(CompleteCopy, RefusesACopyThatHoldsMoreThanTheResult) {
  const Bytes original = AsBytes("setup body");
  const Plan plan = PlanFor(original, std::string("R-1"));
  for (const size_t extra : {size_t{0}, size_t{1}}) {
    Disk disk{original, std::nullopt};
    disk.file.resize(static_cast<size_t>(plan.new_size) + extra, 'x');
    FaultyFile copy(&disk, Fault::kNone, 0);
    EXPECT_EQ(CompleteCopy(plan, copy).ok(), extra == 0) << extra;
  }
}

// A file of someone else's where the record would be is no record to undo.
TEST(RecoverInterruptedEdit, LeavesAForeignFileAtTheRecordsPlaceAlone) {
  Disk disk{AsBytes("setup bodyR-13aff"), AsBytes("notes of mine")};
  FaultyFile file(&disk, Fault::kNone, 0);
  Recovery recovery = Recovery::kNone;
  EXPECT_EQ(RecoverInterruptedEdit(file, file, &recovery).code(), ErrorCode::kUndoRecordMismatch);
  EXPECT_EQ(disk.record, AsBytes("notes of mine"));
  EXPECT_EQ(disk.file, AsBytes("setup bodyR-13aff"));
}

}  // namespace
}  // namespace affiliate::stamping
