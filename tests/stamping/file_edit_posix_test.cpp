// What only POSIX systems have: FIFOs and devices that must not block or be
// replaced, symbolic links at OUT, and permission bits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "affiliate/stamping/file_edit.h"
#include "tests/support/test_files.h"

namespace affiliate::stamping {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// A FIFO would block an open until a writer came; it is refused first.
TEST(EditFilePosix, FifosAndDevicesAreRefusedWithoutWaiting) {
  ScratchDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteBytes(dir.File("setup.exe"), "body");
  EditReport report;
  FileStamp stamp;
  EXPECT_EQ(ShowStamp(fifo, &stamp).code(), ErrorCode::kNotRegularFile);
  EXPECT_EQ(EditInPlace(fifo, Edit::Set("A"), &report).code(), ErrorCode::kNotRegularFile);
  EXPECT_EQ(EditToCopy(fifo, dir.File("out.exe"), Edit::Set("A"), &report).code(),
            ErrorCode::kNotRegularFile);
  EXPECT_EQ(EditToCopy("/dev/zero", dir.File("out.exe"), Edit::Set("A"), &report).code(),
            ErrorCode::kNotRegularFile);
  // An OUT that is a FIFO or a device stays what it is.
  EXPECT_EQ(EditToCopy(dir.File("setup.exe"), fifo, Edit::Set("A"), &report).code(),
            ErrorCode::kNotRegularFile);
  EXPECT_EQ(EditToCopy(dir.File("setup.exe"), "/dev/null", Edit::Set("A"), &report).code(),
            ErrorCode::kNotRegularFile);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_FALSE(testing::Exists(dir.File("out.exe")));
}

TEST(EditFilePosix, ASymbolicLinkAtOutIsRefusedAndKept) {
  ScratchDir dir;
  WriteBytes(dir.File("setup.exe"), "body");
  WriteBytes(dir.File("target.exe"), "target");
  std::filesystem::create_symlink(dir.File("target.exe"), dir.File("link.exe"));
  EditReport report;
  EXPECT_EQ(EditToCopy(dir.File("setup.exe"), dir.File("link.exe"), Edit::Set("A"), &report).code(),
            ErrorCode::kNotRegularFile);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.exe")));
  EXPECT_EQ(ReadBytes(dir.File("target.exe")), "target");
}

TEST(EditFilePosix, OutKeepsItsModeOrTakesTheOriginals) {
  ScratchDir dir;
  const std::string path = dir.File("setup.exe");
  WriteBytes(path, "body");
  ASSERT_EQ(chmod(path.c_str(), 0751), 0);
  EditReport report;
  ASSERT_TRUE(EditToCopy(path, dir.File("new.exe"), Edit::Set("A"), &report).ok());
  EXPECT_EQ(ModeOf(dir.File("new.exe")), 0751u);
  WriteBytes(dir.File("old.exe"), "old");
  ASSERT_EQ(chmod(dir.File("old.exe").c_str(), 0604), 0);
  ASSERT_TRUE(EditToCopy(path, dir.File("old.exe"), Edit::Set("A"), &report).ok());
  EXPECT_EQ(ModeOf(dir.File("old.exe")), 0604u);
  EXPECT_EQ(ReadBytes(dir.File("old.exe")), "bodyA1aff");
  // In place, the file keeps its own.
  ASSERT_TRUE(EditInPlace(path, Edit::Set("B"), &report).ok());
  EXPECT_EQ(ModeOf(path), 0751u);
}

// An edit interrupted through a symbolic link is found, and finished,
// through the file's own name, and the other way round.
TEST(EditFilePosix, TheUndoRecordLiesBesideTheFileWhicheverNameLedToIt) {
  ScratchDir dir;
  const std::string real = dir.File("real.exe");
  const std::string link = dir.File("link.exe");
  WriteBytes(real, "setup bodyOLD3aff");
  std::filesystem::create_symlink(real, link);
  EditReport report;
  // The record an interrupted edit through the link leaves, by hand.
  ASSERT_TRUE(EditInPlace(link, Edit::Set("NEW"), &report).ok());
  ASSERT_TRUE(EditInPlace(real, Edit::Set("OLD"), &report).ok());
  EXPECT_FALSE(testing::Exists(UndoRecordPathFor(link)));
  const std::string record = UndoRecordPathFor(std::filesystem::canonical(real).string());
  WriteBytes(record, "affiliate-stamp undo record 1\n");  // cut short: never began
  FileStamp stamp;
  ASSERT_TRUE(ShowStamp(link, &stamp).ok());
  EXPECT_TRUE(stamp.interrupted_edit);
  EXPECT_EQ(EditToCopy(link, dir.File("out.exe"), Edit::Set("X"), &report).code(),
            ErrorCode::kInterruptedEdit);
  ASSERT_TRUE(EditInPlace(real, Edit::Set("NEW"), &report).ok());
  EXPECT_EQ(report.recovery, Recovery::kDiscarded);
  EXPECT_FALSE(testing::Exists(record));
  EXPECT_EQ(ReadBytes(link), "setup bodyNEW3aff");
}

}  // namespace
}  // namespace affiliate::stamping
