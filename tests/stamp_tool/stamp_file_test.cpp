/*
 * Checks setting, clearing and reading the affiliate stamp on real files in a scratch directory. A
 * stamp is the ID, one digit for its length and "aff". On a plain file it is appended to the end;
 * on a signed image it goes inside the certificate table, whose size and checksum have to follow.
 * Set and Clear open the file afresh for each change, and the tests then compare its bytes.
 * Clearing must give back the file as it was before stamping, and a refusal must leave it
 * untouched.
 */
#include "tools/affiliate-stamp/stamp_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/signed_pe_builder.h"
#include "tests/support/test_files.h"
#include "tools/affiliate-stamp/id_rules.h"
#include "tools/affiliate-stamp/pe_checksum.h"

namespace affiliate::stamp_tool {
namespace {

using testing::GetLe32;
using testing::kChecksumOffset;
using testing::kPe32CertificateEntryOffset;
using testing::MakeOtherAttribute;
using testing::MakePe;
using testing::MakeSignature;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The file object is local, so it is gone before the caller reads the path back.
Status Set(const std::string& path, const std::string& id, StampChange* change) {
  RandomAccessFile file;
  AFFILIATE_RETURN_IF_ERROR(file.Open(path, true));
  return SetStamp(file, id, change);
}

Status Clear(const std::string& path, StampChange* change) {
  RandomAccessFile file;
  AFFILIATE_RETURN_IF_ERROR(file.Open(path, true));
  return ClearStamp(file, change);
}

TEST(IdRules, AcceptsWhatTheLibraryHandsBackUnchanged) {
  // A line feed and bytes above 0x7F pass: they come back from the library as they were written.
  for (const std::string id : {"", "a", "123456789", "a b'\"<>&#", "%+\x80\xff\n"}) {
    EXPECT_TRUE(CheckId(id).ok()) << id;
  }
  // Each of these would come back altered: the length has one digit, so 9 bytes is the most; a
  // zero byte ends the ID early; a text-mode read on Windows drops the carriage return of a CR LF
  // pair and takes 0x1A for the end of the file.
  const struct {
    std::string id;
    const char* message;
  } refused[] = {
      {"1234567890", "10 bytes long"},
      {std::string("a\0b", 3), "zero byte"},
      {"a\rb", "carriage return"},
      {"ab\x1A", "0x1A"},
  };
  for (const auto& c : refused) {
    const Status status = CheckId(c.id);
    ASSERT_FALSE(status.ok()) << c.id;
    EXPECT_NE(status.message().find(c.message), std::string::npos) << status.message();
  }
}

// Plain files end in the stamp; only a well-formed stamp is replaced.
TEST(PlainStamp, SetReplacesOnlyAWellFormedStampAndClearGivesTheOriginalBack) {
  // The last three originals end in "aff" without being well-formed stamps: "our staff" has a "t"
  // where the digit belongs, "5aff" promises five bytes that aren't there, and "aff" has nothing
  // before it. Set must therefore append to them, as replacing would eat bytes of the file.
  const struct {
    const char* name;
    std::string original;
    std::string id;
    std::string stamped;
    std::string replaced;  // the ID of the stamp that was there
  } cases[] = {
      {"unstamped", "setup body", "ab",
       "setup body"
       "ab2aff",
       ""},
      {"empty file", "", "x", "x1aff", ""},
      {"empty id", "body", "", "body0aff", ""},
      {"text ending in staff", "our staff", "ab",
       "our staff"
       "ab2aff",
       ""},
      {"digit without its bytes", "5aff", "ab",
       "5aff"
       "ab2aff",
       ""},
      {"marker alone", "aff", "ab",
       "aff"
       "ab2aff",
       ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string path = dir.File("setup.exe");
    WriteBytes(path, c.original);
    StampChange change;
    ASSERT_TRUE(Set(path, c.id, &change).ok()) << c.name;
    EXPECT_FALSE(change.had_stamp()) << c.name;
    EXPECT_EQ(ReadBytes(path), c.stamped) << c.name;
    // The result object is used again on purpose: had_stamp must now tell of this call, not of the
    // Set before it.
    ASSERT_TRUE(Clear(path, &change).ok()) << c.name;
    EXPECT_TRUE(change.had_stamp()) << c.name;
    EXPECT_EQ(ReadBytes(path), c.original) << c.name;
  }
}

TEST(PlainStamp, ReplacingKeepsOneStampOfTheNewLength) {
  ScratchDir dir;
  const std::string path = dir.File("setup.exe");
  WriteBytes(path, "body");
  StampChange change;
  // The file shrinks and grows again: 4 + 9 + 4 = 17 bytes, then 8 with the empty ID, then 11. An
  // end not cut off would leave part of the longer stamp behind.
  for (const std::string id : {"123456789", "", "abc"}) ASSERT_TRUE(Set(path, id, &change).ok());
  EXPECT_TRUE(change.had_stamp());
  // The result is that of the last call, which replaced the stamp with the empty ID.
  EXPECT_EQ(AsString(change.previous_stamp), "0aff");
  EXPECT_EQ(ReadBytes(path),
            "body"
            "abc3aff");
}

// A tiny PE file whose optional header ends in what looks like a stamp:
// replacing or removing it would rewrite the headers.
TEST(PlainStamp, AStampInsideThePeHeadersIsRefused) {
  Bytes file = MakePe({});
  // 4 bytes of signature and 20 of file header, 96 bytes of fixed fields and 16 directory entries
  // of 8 bytes each.
  file.resize(testing::kPeOffset + 24 + 96 + 16 * 8);  // up to the end of the optional header
  const std::string look_alike = "x1aff";
  // Written over the last five bytes, not added, so the look-alike lies wholly within the last
  // directory entry.
  std::copy(look_alike.begin(), look_alike.end(), file.end() - 5);
  ScratchDir dir;
  const std::string path = dir.File("tiny.exe");
  WriteBytes(path, AsString(file));
  StampChange change;
  const Status set = Set(path, "ab", &change);
  ASSERT_FALSE(set.ok());
  EXPECT_NE(set.message().find("overlap the PE headers"), std::string::npos);
  EXPECT_FALSE(Clear(path, &change).ok());
  EXPECT_EQ(AsBytes(*ReadBytes(path)), file);
}

TEST(PlainStamp, ClearWithoutStampLeavesTheFileAlone) {
  ScratchDir dir;
  const std::string path = dir.File("setup.exe");
  WriteBytes(path, "our staff");
  StampChange change;
  ASSERT_TRUE(Clear(path, &change).ok());
  EXPECT_FALSE(change.had_stamp());
  EXPECT_EQ(ReadBytes(path), "our staff");
}

// Takes a copy, so the caller's bytes keep their checksum. The field itself has to count as zero,
// or the sum would depend on its own result.
uint32_t ChecksumOf(Bytes file) {
  for (size_t i = 0; i < 4; ++i) file[kChecksumOffset + i] = 0;
  PeChecksum sum;
  sum.Add(file.data(), file.size());
  return sum.Finish(file.size());
}

TEST(SignedStamp, TheStampEndsTheFileInsideTheSignature) {
  // Once with no unauthenticated attributes, so that the stamp brings the first, and once with a
  // large one already there.
  for (const Bytes& unauthenticated : {Bytes{}, MakeOtherAttribute(1500)}) {
    ScratchDir dir;
    const std::string path = dir.File("signed.exe");
    const Bytes signature = MakeSignature(256, unauthenticated);
    Bytes original = MakePe(signature, 1);
    // MakePe's 1 merely takes the place of a checksum; the real one has to be filled in, since Set
    // refuses a signed file whose nonzero checksum is wrong.
    testing::PutLe32(original, kChecksumOffset, ChecksumOf(original));
    WriteBytes(path, AsString(original));

    StampChange change;
    ASSERT_TRUE(Set(path, "SIG42", &change).ok());
    EXPECT_TRUE(change.signed_file);
    const Bytes stamped = AsBytes(*ReadBytes(path));
    // Five bytes of ID, the digit and the three of the marker make nine. The file must end in
    // them, with no padding behind.
    const std::string tail(stamped.end() - 9, stamped.end());
    EXPECT_EQ(tail, "SIG425aff");
    // One WIN_CERTIFICATE without padding; the directory entry and the
    // checksum follow it.
    const uint32_t table_offset = GetLe32(stamped, kPe32CertificateEntryOffset);
    const uint32_t table_size = GetLe32(stamped, kPe32CertificateEntryOffset + 4);
    EXPECT_EQ(table_offset + table_size, stamped.size());
    // The entry's own length equals that of the table, so no padding follows it; yet the table
    // must be a multiple of 8, so any filling has to lie inside the entry, before the stamp.
    EXPECT_EQ(GetLe32(stamped, table_offset), table_size);
    EXPECT_EQ(table_size % 8, 0u);
    EXPECT_EQ(GetLe32(stamped, kChecksumOffset), ChecksumOf(stamped));
    // What the signature covers is untouched.
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + kChecksumOffset, stamped.begin()));

    ASSERT_TRUE(Set(path, "x", &change).ok());
    EXPECT_EQ(AsString(change.previous_stamp), "SIG425aff");
    ASSERT_TRUE(Clear(path, &change).ok());
    // Byte for byte, so the table's size, the entry's length and the checksum must all have gone
    // back too.
    EXPECT_EQ(AsBytes(*ReadBytes(path)), original);
  }
}

TEST(SignedStamp, AFileWithoutChecksumKeepsNone) {
  ScratchDir dir;
  const std::string path = dir.File("signed.exe");
  // A checksum of 0 means that none is recorded. Set must not fill one in, nor refuse the file for
  // a wrong one.
  WriteBytes(path, AsString(MakePe(MakeSignature(100), 0)));
  StampChange change;
  ASSERT_TRUE(Set(path, "n", &change).ok());
  EXPECT_EQ(GetLe32(AsBytes(*ReadBytes(path)), kChecksumOffset), 0u);
}

// Each case spoils a single thing in an image that is otherwise good.
TEST(SignedStamp, DamagedSignedFilesAreRefusedAndLeftAsTheyWere) {
  const Bytes good = MakePe(MakeSignature(256));
  Bytes garbage_in_padding = good;
  garbage_in_padding.back() = 0x01;
  Bytes wrong_type = good;
  // An entry begins with 4 bytes of length and 2 of revision, so its type is at offset 6 and the
  // signature's DER starts at 8.
  wrong_type[testing::kImageLength + 6] = 0x01;  // X.509 instead of PKCS#7
  Bytes bad_der = good;
  bad_der[testing::kImageLength + 8 + 1] = 0x80;  // indefinite length
  Bytes entry_too_long = good;
  testing::PutLe32(entry_too_long, testing::kImageLength, 0x100000);
  // Nonzero, so it counts as a checksum, and not the sum of this file.
  Bytes wrong_checksum = MakePe(MakeSignature(256), 0x12345);
  Bytes short_entry_length = good;  // excludes the padding that follows
  testing::PutLe32(short_entry_length, testing::kImageLength,
                   GetLe32(good, testing::kImageLength) - 2);
  Bytes appended = good;
  // A well-formed stamp by the rules of plain files, but in a signed file the table has to come
  // last.
  appended.insert(appended.end(), {'a', 'b', '2', 'a', 'f', 'f'});
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"garbage in the padding", garbage_in_padding},
      {"not PKCS#7", wrong_type},
      {"indefinite DER length", bad_der},
      {"entry longer than the table", entry_too_long},
      {"stamp appended after the table", appended},
      {"wrong checksum", wrong_checksum},
      {"entry length short of the table's end", short_entry_length},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string path = dir.File("signed.exe");
    WriteBytes(path, AsString(c.file));
    StampChange change;
    EXPECT_FALSE(Set(path, "ab", &change).ok()) << c.name;
    // Clear may refuse too, or find no stamp to remove: either way no change.
    EXPECT_FALSE(Clear(path, &change).ok() && change.had_stamp()) << c.name;
    EXPECT_EQ(AsBytes(*ReadBytes(path)), c.file) << c.name;
  }
}

TEST(ShowStamp, ReadsTheIdAsTheWindowsLibraryDoes) {
  // The reader goes back from the digit by its value and reads that many characters, stopping at a
  // zero byte. In the CR LF case it starts at "a" and wants four: the pair counts as one, so the
  // digit itself becomes the fourth, giving "a\nb4". 0x1A ends the read after "ab". Where no digit
  // precedes the marker, or too few bytes do, the ID is empty but the file still counts as
  // stamped; "AFF" is a marker as well. The literals are split so that "cd" isn't taken into the
  // hex escape.
  const struct {
    std::string file;
    bool stamped;
    std::string id;
  } cases[] = {
      {"body"
       "ab2aff",
       true, "ab"},
      {"our staff", true, ""},  // a stamp to the library, with an empty ID
      {"5AFF", true, ""},
      {std::string("x\0y", 3) + "3aff", true, "x"},
      {"body", false, ""},
      // As the Windows DLL's text-mode read gives it, on any system.
      {"body"
       "a\r\nb"
       "4aff",
       true, "a\nb4"},
      {"body"
       "ab\x1A"
       "cd"
       "5aff",
       true, "ab"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string path = dir.File("setup.exe");
    WriteBytes(path, c.file);
    RandomAccessFile file;
    // Reading needs no write access, so the file is opened without it.
    ASSERT_TRUE(file.Open(path, false).ok());
    StampReading reading;
    ASSERT_TRUE(ReadStampOf(file, &reading).ok());
    EXPECT_EQ(reading.stamped, c.stamped) << c.file;
    EXPECT_EQ(std::string(reading.id.bytes), c.id) << c.file;
  }
}

}  // namespace
}  // namespace affiliate::stamp_tool
