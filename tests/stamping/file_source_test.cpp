// A real file opened as a ByteSource: what planning reads, and the lock
// that keeps in-place edits out while it is open.
#include "affiliate/stamping/file_source.h"

#include <gtest/gtest.h>

#include <string>

#include "affiliate/stamping/file_edit.h"
#include "affiliate/stamping/parsed_file.h"
#include "affiliate/stamping/plan.h"
#include "stamping/src/platform_file.h"
#include "tests/support/test_files.h"

namespace affiliate::stamping {
namespace {

using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

// An open source shares the file with other readers and shuts out in-place edits, and what it
// plans must match what an edit later writes.
TEST(OpenFileSource, PlansAgainstTheFileAndKeepsEditorsOutWhileOpen) {
  ScratchDir dir;
  const std::string path = dir.File("setup.exe");
  WriteBytes(path, "setup bodyAB2aff");
  std::unique_ptr<ByteSource> source;
  ASSERT_TRUE(OpenFileSource(path, &source).ok());
  // Ten bytes of body, then a six-byte stamp: the ID AB, its length 2 and aff.
  EXPECT_EQ(source->Size(), 16U);
  ParsedFile parsed;
  Plan plan;
  ASSERT_TRUE(ParseFile(*source, &parsed).ok());
  ASSERT_TRUE(PlanSet(parsed, "R-1", &plan).ok());
  // The three-character ID replaces one of two, so new_size is 17 here.
  std::string result(static_cast<size_t>(plan.new_size), '\0');
  ASSERT_TRUE(ReadResult(*source, plan, 0, result.data(), result.size()).ok());
  EXPECT_EQ(result, "setup bodyR-13aff");
  char past_the_end[4];
  // Only two bytes follow offset 14, so a four-byte read must fail, not come back short.
  EXPECT_FALSE(source->ReadAt(14, past_the_end, sizeof past_the_end).ok());

  EditReport report;
  EXPECT_EQ(EditInPlace(path, Edit::Set("R-1"), &report).code(), ErrorCode::kBusy);
  std::unique_ptr<ByteSource> second_reader;
  EXPECT_TRUE(OpenFileSource(path, &second_reader).ok());
  // Both readers close first, so that no open source stands in the way of the edit.
  source.reset();
  second_reader.reset();
  ASSERT_TRUE(EditInPlace(path, Edit::Set("R-1"), &report).ok());
  EXPECT_EQ(ReadBytes(path), result);
}

TEST(OpenFileSource, RefusesWhatIsNoFileAndFailsAtOnceWhileAnEditRuns) {
  ScratchDir dir;
  std::unique_ptr<ByteSource> source;
  EXPECT_EQ(OpenFileSource(dir.File(""), &source).code(), ErrorCode::kNotRegularFile);
  EXPECT_EQ(OpenFileSource(dir.File("missing.exe"), &source).code(), ErrorCode::kCannotOpen);
  const std::string path = dir.File("setup.exe");
  WriteBytes(path, "setup body");
  std::unique_ptr<internal::PlatformFile> editor;
  ASSERT_TRUE(OpenRegularFile(path, internal::Access::kEdit, &editor).ok());
  // The edit handle is still held here, so opening must report kBusy.
  EXPECT_EQ(OpenFileSource(path, &source).code(), ErrorCode::kBusy);
  // After three refusals in a row the output pointer is still null.
  EXPECT_EQ(source, nullptr);
}

}  // namespace
}  // namespace affiliate::stamping
