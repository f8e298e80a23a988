/*
 * Checks how the stamp at the very end of a setup file (ID bytes, one length digit, then the
 * marker "aff") is read back into an AffiliateId. A parameterised suite writes one file ending per
 * case and compares both the stamped verdict and the ID. Separate tests cover a missing file and
 * an unmodified setup file. The last test holds the in-memory emulation of text-mode reading
 * against the stream the platform really uses.
 */
#include "affiliate/stamp/stamp_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "affiliate/stamp/stamp_tail.h"
#include "tests/support/expected_output.h"
#include "tests/support/test_files.h"

namespace affiliate::stamp {
namespace {

using testing::ScratchDir;
using testing::Stamped;
using testing::WriteBytes;

// For a case with stamped false the id is not compared, so its value there carries no meaning.
struct TailCase {
  const char* name;
  std::string file;
  bool stamped;
  std::string id;
};

// gtest builds the test's name from this, so names must be unique and made of letters and digits.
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
    // The buffer was filled with 'x' beforehand, so a zero in the last byte must come from the
    // reader, even for an ID of maximum length.
    EXPECT_EQ(id.bytes[sizeof id.bytes - 1], '\0');
  }
}

// The explicit length 46 is needed because of the zero byte after \x90: without it the string
// would end after three bytes. Markers in the middle must not be mistaken for a stamp.
const std::string kBody("MZ\x90\x00 setup program body aff 3aff in the middle", 46);

// The digit says how many bytes before it form the ID: "hello5AFF" gives "hello". If it asks for
// more than the file holds, as 9 does after "12345", the file still counts as stamped but the ID
// is empty, not shortened. "3!FF" is there because '!' (0x21) shares its low five bits with 'A'
// (0x41) and 'a' (0x61), so a loose case-blind comparison would accept it.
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

// A file that cannot be opened gives the same answer as one without a stamp.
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

// Carriage returns and 0x1A in an ID: the Windows DLL reads the setup file
// as a text-mode stream, which drops a CR before an LF (reading on into the
// digit and the marker to make up the count) and stops at 0x1A; elsewhere the
// bytes come back as they are. The tools' emulation must agree with the
// real stream of each platform.
TEST(StampReaderReadModes, TheToolsEmulationMatchesThisPlatformsStream) {
  // Worked through for "a\r\nb": the file ends in "a\r\nb4aff" and four characters are wanted.
  // Text mode yields a, LF, b and then the digit 4, hence "a\nb4". The literal with \x1A is split
  // because the hex escape would otherwise swallow the following "cd".
  const struct {
    std::string id;
    std::string windows;  // as the text-mode stream gives it
  } cases[] = {
      {"a\r\nb", "a\nb4"},
      {"ab\x1A"
       "cd",
       "ab"},
      {"\r\r\nx", "\r\nx4"},
      {"lone\rcr", "lone\rcr"},
      {"\r\n\r\n", "\n\n4a"},
      {"\x1A", ""},
  };
#ifdef _WIN32
  constexpr ReadMode kMode = ReadMode::kWindowsText;
#else
  constexpr ReadMode kMode = ReadMode::kBinary;
#endif
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string path = dir.File("setup.exe");
    const std::string file = Stamped(kBody, c.id);
    WriteBytes(path, file);
    AffiliateId from_stream;
    ASSERT_TRUE(ReadStamp(path.c_str(), &from_stream));
    // The emulation sees just the last kMaxStampLength bytes while ReadStamp gets the whole file,
    // so agreement also shows that this tail is enough.
    const std::string tail = file.substr(file.size() - kMaxStampLength);
    AffiliateId emulated;
    ASSERT_TRUE(IdAsLibraryReadsIt(reinterpret_cast<const unsigned char*>(tail.data()), tail.size(),
                                   kMode, &emulated));
    EXPECT_EQ(std::string(from_stream.bytes), std::string(emulated.bytes));
    // Run on each platform, so the Windows column is checked even where the real stream is binary.
    AffiliateId windows;
    IdAsLibraryReadsIt(reinterpret_cast<const unsigned char*>(tail.data()), tail.size(),
                       ReadMode::kWindowsText, &windows);
    EXPECT_EQ(std::string(windows.bytes), c.windows);
  }
}

}  // namespace
}  // namespace affiliate::stamp
