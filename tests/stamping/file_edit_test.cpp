// Edits of real files by path: locks, undo records on disk, and copies that
// replace OUT.
#include "affiliate/stamping/file_edit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "stamping/src/open_file_edit.h"
#include "stamping/src/platform_file.h"
#include "stamping/src/undo_record.h"
#include "stamping/src/undo_record_file.h"
#include "tests/support/test_files.h"

namespace affiliate::stamping {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

std::vector<std::string> Names(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The undo record of an edit of "setup bodyLONGID-999aff" to "X", as a run
// killed after it cut the old stamp leaves it.
std::string InterruptedEditRecord() {
  const std::string original = "setup bodyLONGID-999aff";
  Plan plan;
  plan.original_size = original.size();
  plan.keep = 10;
  plan.original_tail = Bytes(original.begin() + 10, original.end());
  plan.tail = {'X', '1', 'a', 'f', 'f'};
  plan.new_size = 15;
  const Bytes encoded = internal::EncodeUndoRecord(plan);
  return std::string(encoded.begin(), encoded.end());
}

TEST(EditInPlace, SetsReplacesAndClearsAndSaysWhatWasThere) {
  ScratchDir dir;
  const std::string path = dir.File("setup.exe");
  WriteBytes(path, "setup body");
  EditReport report;
  ASSERT_TRUE(EditInPlace(path, Edit::Set("AB"), &report).ok());
  EXPECT_TRUE(report.changed);
  EXPECT_FALSE(report.had_stamp);
  ASSERT_TRUE(EditInPlace(path, Edit::Set("LONGID-99"), &report).ok());
  EXPECT_TRUE(report.had_stamp);
  EXPECT_EQ(report.previous_id, "AB");
  EXPECT_EQ(ReadBytes(path), "setup bodyLONGID-999aff");
  ASSERT_TRUE(EditInPlace(path, Edit::Clear(), &report).ok());
  EXPECT_EQ(report.previous_id, "LONGID-99");
  EXPECT_EQ(ReadBytes(path), "setup body");
  ASSERT_TRUE(EditInPlace(path, Edit::Clear(), &report).ok());
  EXPECT_FALSE(report.had_stamp);
  EXPECT_FALSE(report.changed);
  // No record or temporary file is left beside it.
  EXPECT_EQ(Names(dir), std::vector<std::string>{"setup.exe"});
}

TEST(EditInPlace, ASecondEditorOrReaderFailsAtOnceWhileOneRuns) {
  ScratchDir dir;
  const std::string path = dir.File("setup.exe");
  WriteBytes(path, "setup body");
  std::unique_ptr<internal::PlatformFile> editor;
  ASSERT_TRUE(OpenRegularFile(path, internal::Access::kEdit, &editor).ok());
  EditReport report;
  EXPECT_EQ(EditInPlace(path, Edit::Set("AB"), &report).code(), ErrorCode::kBusy);
  EXPECT_EQ(EditToCopy(path, dir.File("out.exe"), Edit::Set("AB"), &report).code(),
            ErrorCode::kBusy);
  FileStamp stamp;
  EXPECT_EQ(ShowStamp(path, &stamp).code(), ErrorCode::kBusy);
  ASSERT_TRUE(editor->Close().ok());
  EXPECT_TRUE(EditInPlace(path, Edit::Set("AB"), &report).ok());
  EXPECT_EQ(ReadBytes(path), "setup bodyAB2aff");
}

// The state a run killed half-way through leaves: part of the edit done and
// the record beside the file.
TEST(EditInPlace, TheNextRunFinishesWhatAnInterruptedOneLeft) {
  ScratchDir dir;
  const std::string path = dir.File("setup.exe");
  WriteBytes(UndoRecordPathFor(path), InterruptedEditRecord());
  WriteBytes(path, "setup body");  // the old stamp cut, the new one not yet written

  FileStamp stamp;
  ASSERT_TRUE(ShowStamp(path, &stamp).ok());
  EXPECT_TRUE(stamp.interrupted_edit);
  EditReport report;
  EXPECT_EQ(EditToCopy(path, dir.File("out.exe"), Edit::Set("X"), &report).code(),
            ErrorCode::kInterruptedEdit);

  ASSERT_TRUE(EditInPlace(path, Edit::Set("X"), &report).ok());
  EXPECT_EQ(report.recovery, Recovery::kRestoredOld);
  EXPECT_EQ(report.previous_id, "LONGID-99");
  EXPECT_EQ(ReadBytes(path), "setup bodyX1aff");
  EXPECT_FALSE(testing::Exists(UndoRecordPathFor(path)));
}

// What show says the next edit does with the record beside a file is what
// the edit does: both read it alike, and a refusal is the same words.
TEST(ShowStamp, SaysWhatTheNextEditDoesWithTheUndoRecord) {
  const std::string original = "setup bodyLONGID-999aff";
  const std::string record = InterruptedEditRecord();
  std::string damaged = record;
  damaged.back() = static_cast<char>(damaged.back() ^ 0x01);
  const struct {
    const char* name;
    std::optional<std::string> record;
    std::string file;
    UndoRecordState state;
  } cases[] = {
      {"no record", std::nullopt, original, UndoRecordState::kNone},
      {"an interrupted edit", record, "setup body", UndoRecordState::kUnfinished},
      {"an earlier version's record cut short", "affiliate-stamp undo record 1\n", original,
       UndoRecordState::kNeverBegan},
      {"a damaged record", damaged, "setup body", UndoRecordState::kDamaged},
      {"a file of someone else's", "notes of mine", original, UndoRecordState::kForeign},
      {"a record the file no longer fits", record, "another setup program",
       UndoRecordState::kMismatch},
  };
  for (const auto& test : cases) {
    ScratchDir dir;
    const std::string path = dir.File("setup.exe");
    WriteBytes(path, test.file);
    if (test.record) WriteBytes(UndoRecordPathFor(path), *test.record);
    FileStamp stamp;
    ASSERT_TRUE(ShowStamp(path, &stamp).ok()) << test.name;
    EXPECT_EQ(stamp.record_state, test.state) << test.name;
    EXPECT_EQ(stamp.interrupted_edit, test.record.has_value()) << test.name;
    EditReport report;
    const Status edited = EditInPlace(path, Edit::Set("X"), &report);
    if (RefusesEdits(test.state)) {
      EXPECT_EQ(edited.code(), stamp.record_refusal.code()) << test.name;
      EXPECT_EQ(edited.message(), stamp.record_refusal.message()) << test.name;
      // It names the record, and says to remove it once the file is judged.
      EXPECT_NE(edited.message().find(stamp.undo_record), std::string::npos) << test.name;
      EXPECT_NE(edited.message().find("remove"), std::string::npos)
          << test.name << ": " << edited.message();
      EXPECT_EQ(ReadBytes(path), test.file) << test.name;
      EXPECT_EQ(ReadBytes(UndoRecordPathFor(path)), test.record) << test.name;
    } else {
      EXPECT_TRUE(edited.ok()) << test.name << ": " << edited.message();
      EXPECT_EQ(ReadBytes(path), "setup bodyX1aff") << test.name;
      EXPECT_FALSE(testing::Exists(UndoRecordPathFor(path))) << test.name;
    }
  }
}

// The real directory, but another program makes a file at the name a rename
// goes to just before the rename.
class NameTakenBeforeRename final : public Directory {
 public:
  NameTakenBeforeRename(Directory& directory, const ScratchDir& dir, std::string bytes)
      : directory_(directory), dir_(dir), bytes_(std::move(bytes)) {}

  Status OpenToRead(const std::string& name, std::unique_ptr<File>* file) override {
    return directory_.OpenToRead(name, file);
  }
  Status CreateNew(const std::string& name, std::unique_ptr<File>* file, bool* taken) override {
    return directory_.CreateNew(name, file, taken);
  }
  Status CreateUnnamed(std::unique_ptr<File>* file) override {
    return directory_.CreateUnnamed(file);
  }
  Status Link(File& unnamed, const std::string& name, bool* taken) override {
    return directory_.Link(unnamed, name, taken);
  }
  Status Rename(const std::string& from, const std::string& to, bool replace,
                bool* taken) override {
    WriteBytes(dir_.File(to), bytes_);
    return directory_.Rename(from, to, replace, taken);
  }
  Status Remove(const std::string& name) override { return directory_.Remove(name); }
  Status Sync() override { return directory_.Sync(); }
  bool RenamesOverOpenFiles() const override { return directory_.RenamesOverOpenFiles(); }

 private:
  Directory& directory_;
  const ScratchDir& dir_;
  std::string bytes_;
};

// The record is renamed into place never over a file that appeared at its
// name meanwhile: that file is someone else's, and with the record not at
// its name the edit must not begin.
TEST(EditInPlace, NeverRenamesItsRecordOverAFileThatAppearedAtItsName) {
  ScratchDir dir;
  const std::string path = dir.File("setup.exe");
  const std::string record = UndoRecordPathFor(path);
  WriteBytes(path, "setup bodyR-13aff");
  std::unique_ptr<internal::PlatformFile> file;
  ASSERT_TRUE(internal::OpenRegularFile(path, internal::Access::kEdit, &file).ok());
  std::unique_ptr<Directory> directory;
  std::string name;
  ASSERT_TRUE(internal::OpenDirectoryOf(record, &directory, &name).ok());
  NameTakenBeforeRename racing(*directory, dir, "notes of mine");
  internal::UndoRecordFile store(racing, name);
  EditReport report;
  const Status status = internal::EditOpenFileInPlace(*file, store, Edit::Set("X"), &report);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message().find("another program made"), std::string::npos) << status.message();
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(ReadBytes(record), "notes of mine");
  EXPECT_EQ(ReadBytes(path), "setup bodyR-13aff");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"setup.exe", "setup.exe.affiliate-undo"}));
}

TEST(EditToCopy, WritesOutAndLeavesTheOriginalAlone) {
  ScratchDir dir;
  const std::string path = dir.File("setup.exe");
  const std::string out = dir.File("out.exe");
  WriteBytes(path, "setup body");
  EditReport report;
  ASSERT_TRUE(EditToCopy(path, out, Edit::Set("R-1"), &report).ok());
  EXPECT_EQ(ReadBytes(path), "setup body");
  EXPECT_EQ(ReadBytes(out), "setup bodyR-13aff");
  // Replacing an existing OUT, and OUT naming the original itself.
  ASSERT_TRUE(EditToCopy(path, out, Edit::Set("R-22"), &report).ok());
  EXPECT_EQ(ReadBytes(out), "setup bodyR-224aff");
  ASSERT_TRUE(EditToCopy(out, out, Edit::Clear(), &report).ok());
  EXPECT_EQ(ReadBytes(out), "setup body");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"out.exe", "setup.exe"}));
}

TEST(EditToCopy, WritesOutEvenWhenTheFileAlreadyCarriesTheStamp) {
  ScratchDir dir;
  const std::string path = dir.File("setup.exe");
  WriteBytes(path, "setup bodyR-13aff");
  EditReport report;
  ASSERT_TRUE(EditToCopy(path, dir.File("out.exe"), Edit::Set("R-1"), &report).ok());
  EXPECT_EQ(ReadBytes(dir.File("out.exe")), "setup bodyR-13aff");
}

// A later run on OUT would undo that edit over the new OUT.
TEST(EditToCopy, RefusesAnOutWithAnEditPending) {
  ScratchDir dir;
  WriteBytes(dir.File("setup.exe"), "setup body");
  WriteBytes(dir.File("out.exe"), "what OUT held");
  WriteBytes(UndoRecordPathFor(dir.File("out.exe")), "affiliate-stamp undo");
  EditReport report;
  EXPECT_EQ(EditToCopy(dir.File("setup.exe"), dir.File("out.exe"), Edit::Set("A"), &report).code(),
            ErrorCode::kInterruptedEdit);
  EXPECT_EQ(ReadBytes(dir.File("out.exe")), "what OUT held");
}

TEST(EditToCopy, LeavesOutAloneWhenThereIsNoStampToClear) {
  ScratchDir dir;
  const std::string path = dir.File("setup.exe");
  const std::string out = dir.File("out.exe");
  WriteBytes(path, "setup body");
  WriteBytes(out, "what OUT held");
  EditReport report;
  ASSERT_TRUE(EditToCopy(path, out, Edit::Clear(), &report).ok());
  EXPECT_FALSE(report.changed);
  EXPECT_EQ(ReadBytes(out), "what OUT held");
}

TEST(EditFile, DirectoriesAndMissingFilesAreRefusedForTheirReason) {
  ScratchDir dir;
  EditReport report;
  EXPECT_EQ(EditInPlace(dir.File(""), Edit::Set("A"), &report).code(), ErrorCode::kNotRegularFile);
  EXPECT_EQ(EditInPlace(dir.File("missing.exe"), Edit::Set("A"), &report).code(),
            ErrorCode::kCannotOpen);
  WriteBytes(dir.File("setup.exe"), "body");
  std::filesystem::create_directory(dir.File("out"));
  EXPECT_EQ(EditToCopy(dir.File("setup.exe"), dir.File("out"), Edit::Set("A"), &report).code(),
            ErrorCode::kNotRegularFile);
  EXPECT_EQ(EditInPlace(dir.File("setup.exe"), Edit::Set("too long an ID"), &report).code(),
            ErrorCode::kBadId);
  EXPECT_EQ(ReadBytes(dir.File("setup.exe")), "body");
}

}  // namespace
}  // namespace affiliate::stamping
