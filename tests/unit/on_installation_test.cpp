/*
 * Runs OnInstallation on real files: each test writes a setup with a stamp into its own scratch
 * directory, passes paths to the hook and then looks at which files appeared. Nothing is read from
 * the call itself, so a refusal shows only as absent files. The cases cover a normal run, null,
 * empty and missing paths, and paths at and just past the length limits.
 */
#include "affiliate/hook/on_installation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "affiliate/hook/path_buffer.h"
#include "tests/support/expected_output.h"
#include "tests/support/test_files.h"

namespace affiliate::hook {
namespace {

using testing::Exists;
using testing::ExpectedOrderPage;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::Stamped;
using testing::WriteBytes;

// The separator as a C string, so that it can be joined to std::string paths.
const char kSep[] = {kPathSeparator, '\0'};

// A path below `dir` of exactly `length` characters, made of one long name.
std::string PathOfLength(const ScratchDir& dir, size_t length, char fill) {
  // The directory and separator count towards `length`: with a base of 40 characters, 248 leaves
  // 208 for the name. The base must not be longer than `length`, or the unsigned subtraction
  // wraps.
  const std::string base = dir.path().string() + kSep;
  return base + std::string(length - base.size(), fill);
}

bool WroteBothFiles(const std::string& target) {
  return Exists(target + kSep + "registr.aff") && Exists(target + kSep + "registr.htm");
}

TEST(OnInstallation, WritesBothFilesForAStampedSetup) {
  ScratchDir dir;
  const std::string setup = dir.File("setup.exe");
  WriteBytes(setup, Stamped("body", "Ab12cd3"));
  OnInstallation(setup.c_str(), dir.path().string().c_str());
  // ReadBytes gives no value for a file that cannot be opened, so this also fails when the file
  // was never written.
  EXPECT_EQ(ReadBytes(dir.File("registr.aff")), "Ab12cd3");
  EXPECT_EQ(ReadBytes(dir.File("registr.htm")), ExpectedOrderPage("Ab12cd3"));
}

TEST(OnInstallation, DirectoryEndingInASeparatorStillGetsTheFiles) {
  ScratchDir dir;
  const std::string setup = dir.File("setup.exe");
  WriteBytes(setup, Stamped("body", "x"));
  OnInstallation(setup.c_str(), (dir.path().string() + kSep).c_str());
  EXPECT_EQ(ReadBytes(dir.File("registr.aff")), "x");
}

TEST(OnInstallation, NullArgumentsWriteNothing) {
  ScratchDir dir;
  const std::string setup = dir.File("setup.exe");
  WriteBytes(setup, Stamped("body", "x"));
  // The setup is stamped and the directory exists, so the null argument is the only thing that can
  // stop the files from being written.
  OnInstallation(nullptr, dir.path().string().c_str());
  OnInstallation(setup.c_str(), nullptr);
  OnInstallation(nullptr, nullptr);
  EXPECT_FALSE(Exists(dir.File("registr.aff")));
}

// "" + "/registr.aff" would be the root's, on Windows the current drive's.
TEST(OnInstallation, EmptyTargetDirWritesNothing) {
  ScratchDir dir;
  const std::string setup = dir.File("setup.exe");
  WriteBytes(setup, Stamped("body", "x"));
  const std::string root_file = std::string(kSep) + "registr.aff";
  // Stops the test before anything is run, since an existing file would look like the hook's work
  // and would be deleted by the cleanup below.
  ASSERT_FALSE(Exists(root_file));
  const std::filesystem::path previous = std::filesystem::current_path();
  // With the scratch directory as the current one, files written to a relative path would land
  // where the test looks. The previous directory is restored before the checks, because the
  // setting belongs to the whole process.
  std::filesystem::current_path(dir.path());
  OnInstallation(setup.c_str(), "");
  std::filesystem::current_path(previous);
  EXPECT_FALSE(Exists(dir.File("registr.aff")));
  EXPECT_FALSE(Exists(root_file));
  // Cleans up after a failed check, as the expectations above do not end the test; removing an
  // absent file is no error.
  std::filesystem::remove(root_file);
  std::filesystem::remove(std::string(kSep) + "registr.htm");
}

TEST(OnInstallation, MissingSetupOrTargetIsHarmless) {
  ScratchDir dir;
  const std::string setup = dir.File("setup.exe");
  WriteBytes(setup, Stamped("body", "x"));
  OnInstallation(dir.File("absent.exe").c_str(), dir.path().string().c_str());
  EXPECT_FALSE(Exists(dir.File("registr.aff")));
  OnInstallation(setup.c_str(), dir.File("absent-dir").c_str());
  EXPECT_FALSE(Exists(dir.File("absent-dir")));
}

// Next to each over-long path lies the path it would be cut to, ready to
// receive the files: a truncating copy would show up there.
TEST(OnInstallation, TargetDirOfMoreThan248CharactersIsRefusedNotCut) {
  ScratchDir dir;
  const std::string setup = dir.File("setup.exe");
  WriteBytes(setup, Stamped("body", "x"));
  const std::string longest = PathOfLength(dir, kMaxTargetDirLength, 'd');
  const std::string too_long = longest + "d";
  std::filesystem::create_directory(longest);
  std::filesystem::create_directory(too_long);

  // The over-long path has to go first: the second call fills `longest`, after which files there
  // would no longer reveal a cut path.
  OnInstallation(setup.c_str(), too_long.c_str());
  EXPECT_FALSE(WroteBothFiles(too_long));
  EXPECT_FALSE(WroteBothFiles(longest));

  OnInstallation(setup.c_str(), longest.c_str());
  EXPECT_TRUE(WroteBothFiles(longest));
}

TEST(OnInstallation, SetupPathOfMoreThan260CharactersIsRefusedNotCut) {
  ScratchDir dir;
  const std::string longest = PathOfLength(dir, kMaxPathLength, 's');
  const std::string too_long = longest + "s";
  try {
    // The two IDs tell which setup was read: a path cut by one character would lead to this file
    // and leave "cut" in registr.aff.
    WriteBytes(longest, Stamped("body", "cut"));
    WriteBytes(too_long, Stamped("body", "long"));
  } catch (const std::exception&) {
    GTEST_SKIP() << "this file system takes no paths of 261 characters";
  }
  const std::string target = dir.path().string();

  // Both calls share one target, so the refused path is tried while registr.aff is still absent.
  OnInstallation(too_long.c_str(), target.c_str());
  EXPECT_FALSE(Exists(dir.File("registr.aff")));

  OnInstallation(longest.c_str(), target.c_str());
  EXPECT_EQ(ReadBytes(dir.File("registr.aff")), "cut");
}

}  // namespace
}  // namespace affiliate::hook
