#include "affiliate/stamp/stamp_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/expected_output.h"
#include "tests/support/test_files.h"

namespace affiliate::stamp {
namespace {

using testing::ScratchDir;
using testing::Stamped;
using testing::WriteBytes;

struct TailCase {
  const char* name;
  std::string file;
  bool stamped;
  std::string id;
};

std::string PrintCaseName(const ::testing::TestParamInfo<TailCase>& info) {
  return info.param.name;
}

class StampReaderTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(StampReaderTail, ReadsWhatTheFileEndsIn) {
  const TailCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.File("setup.exe");
  WriteBytes(path, c.file);

  AffiliateId id;
  memset(id.bytes, 'x', sizeof id.bytes);  // the reader must clear it itself
  ASSERT_EQ(ReadStamp(path.c_str(), &id), c.stamped);
  if (c.stamped) {
    EXPECT_EQ(std::string(id.bytes, IdLength(id)), c.id);
    EXPECT_EQ(id.bytes[sizeof id.bytes - 1], '\0');
  }
}

const std::string kBody("MZ\x90\x00 setup program body aff 3aff in the middle", 46);

INSTANTIATE_TEST_SUITE_P(
    Tails, StampReaderTail,
    ::testing::Values(
        TailCase{"SevenLettersAndDigits", Stamped(kBody, "Ab12cd3"), true, "Ab12cd3"},
        TailCase{"FiveBytesCapitalMarker", kBody + "hello5AFF", true, "hello"},
        TailCase{"MixedCaseMarker", kBody + "xy2aFf", true, "xy"},
        TailCase{"NineBytesMaximum", Stamped(kBody, "123456789"), true, "123456789"},
        TailCase{"DigitZeroEmptyId", kBody + "0aff", true, ""},
        TailCase{"LetterBeforeMarkerEmptyId", kBody + "Xaff", true, ""},
        TailCase{"SpaceBeforeMarkerEmptyId", kBody + " aff", true, ""},
        TailCase{"OnlyTheMarker", "aff", true, ""},
        TailCase{"LengthBeyondStartEmptyId",
                 "12345"
                 "9aff",
                 true, ""},
        TailCase{"LengthReachesExactlyToStart",
                 "12345"
                 "5aff",
                 true, "12345"},
        TailCase{"ZeroByteCutsId", kBody + std::string("ab\0cd", 5) + "5aff", true, "ab"},
        TailCase{"WrongThirdLastByte", kBody + "3bff", false, ""},
        TailCase{"WrongLastByte", kBody + "3afg", false, ""},
        TailCase{"NoFoldingBeyondCase", kBody + "3!FF", false, ""},
        TailCase{"MarkerNotAtEnd", kBody + "3aff\n", false, ""},
        TailCase{"EmptyFile", "", false, ""}, TailCase{"OneByte", "f", false, ""},
        TailCase{"TwoBytes", "ff", false, ""},
        TailCase{"LargeBodyBeforeStamp", Stamped(std::string(300000, 'Z'), "big"), true, "big"}),
    PrintCaseName);

TEST(StampReader, MissingFileIsNoStamp) {
  ScratchDir dir;
  AffiliateId id;
  EXPECT_FALSE(ReadStamp(dir.File("absent.exe").c_str(), &id));
}

TEST(StampReader, LeavesTheSetupFileUnchanged) {
  ScratchDir dir;
  const std::string path = dir.File("setup.exe");
  const std::string bytes = Stamped(kBody, "keep");
  WriteBytes(path, bytes);
  AffiliateId id;
  ASSERT_TRUE(ReadStamp(path.c_str(), &id));
  EXPECT_EQ(testing::ReadBytes(path), bytes);
}

#ifdef _WIN32
// The setup file is read as a text-mode stream: a carriage return before a
// line feed is dropped and 0x1A ends the data. The stamping tool refuses such
// IDs; this pins down what the library does with them all the same.
TEST(StampReaderTextMode, ByteOx1AEndsTheId) {
  ScratchDir dir;
  const std::string path = dir.File("setup.exe");
  WriteBytes(path, kBody +
                       "ab\x1A"
                       "cd5aff");
  AffiliateId id;
  ASSERT_TRUE(ReadStamp(path.c_str(), &id));
  EXPECT_EQ(std::string(id.bytes), "ab");
}
#endif

}  // namespace
}  // namespace affiliate::stamp
