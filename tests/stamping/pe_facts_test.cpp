/*
 * Checks what ReadPeFacts reports about images built in memory: whether they are PE files, where
 * the certificate table lies and which header bound is broken. Each test takes MakePe's bytes,
 * changes a field or moves a block, and passes them through FactsOf. Where a helper moves bytes,
 * it also rewrites the offsets that point at them, so that just the intended bound is at stake.
 * Damage is expected as text in `inconsistency`, with an ok status.
 */
#include "affiliate/stamping/pe_facts.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/signed_pe_builder.h"

namespace affiliate::stamping {
namespace {

using testing::kImageLength;
using testing::kPe32CertificateEntryOffset;
using testing::kPeOffset;
using testing::MakePe;
using testing::MakeSignature;
using testing::PutLe32;

// Damaged files and files that are no PE come through here too, so ReadPeFacts has to return ok
// for them. A failed status is recorded without ending the test, and the caller's checks still
// run.
PeFacts FactsOf(const Bytes& file) {
  PeFacts facts;
  EXPECT_TRUE(ReadPeFacts(MemoryByteSource(file), &facts).ok());
  return facts;
}

TEST(PeFacts, FindTheCertificateTableOfASignedImage) {
  const Bytes file = MakePe(MakeSignature(256), 0x1234);
  const PeFacts facts = FactsOf(file);
  EXPECT_TRUE(facts.is_pe);
  EXPECT_EQ(facts.inconsistency, "");
  EXPECT_TRUE(facts.is_signed());
  EXPECT_EQ(facts.table_offset, kImageLength);
  EXPECT_EQ(facts.table_end(), file.size());
  EXPECT_EQ(facts.checksum, 0x1234u);
  EXPECT_EQ(facts.certificate_entry_offset, kPe32CertificateEntryOffset);
}

TEST(PeFacts, FilesWithoutPeSignaturesAreNoPeFiles) {
  Bytes mz_only = MakePe({});
  // Breaks the signature that e_lfanew points at and leaves the MZ header as it was.
  mz_only[kPeOffset] = 'X';
  Bytes pointer_outside = MakePe({});
  // At 0x3C lies e_lfanew. The value is close enough to 2^32 that adding the 24 bytes up to the
  // optional header would wrap to 8 in 32 bits, back inside the file.
  PutLe32(pointer_outside, 0x3C, 0xFFFFFFF0);
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"text", Bytes(100, 'a')},
      {"MZ without PE", mz_only},
      {"PE pointer outside the file", pointer_outside},
  };
  for (const auto& c : cases) EXPECT_FALSE(FactsOf(c.file).is_pe) << c.name;
}

TEST(PeFacts, AnUnsignedImageIsNotSigned) {
  const PeFacts facts = FactsOf(MakePe({}));
  EXPECT_TRUE(facts.is_pe);
  EXPECT_FALSE(facts.is_signed());
}

// Headers are read where e_lfanew puts them, however far into the file.
TEST(PeFacts, HeadersFarIntoTheFileAreReadWhereTheyAre) {
  const Bytes near = MakePe(MakeSignature(256));
  const uint32_t shift = 96 * 1024;
  // Cuts the image at the PE signature and puts 98,304 zeros in between. Both absolute offsets,
  // e_lfanew and the table's, must grow by the same amount; the table's size stays.
  Bytes far(near.begin(), near.begin() + kPeOffset);
  far.insert(far.end(), shift, 0);
  far.insert(far.end(), near.begin() + kPeOffset, near.begin() + kImageLength);
  const uint32_t table = kImageLength + shift;
  PutLe32(far, 0x3C, kPeOffset + shift);
  PutLe32(far, kPe32CertificateEntryOffset + shift, table);
  far.insert(far.end(), near.begin() + kImageLength, near.end());

  const PeFacts facts = FactsOf(far);
  EXPECT_TRUE(facts.is_pe);
  EXPECT_TRUE(facts.is_signed());
  EXPECT_EQ(facts.table_offset, table);
  EXPECT_EQ(facts.table_end(), far.size());
}

// Offsets in MakePe's PE32 image.
constexpr size_t kOptionalSizeField = kPeOffset + 4 + 16;
constexpr size_t kOptionalHeader = kPeOffset + 24;
// In PE32 the directory count lies 92 bytes into the optional header and the directories start at
// 96, so sixteen of them end at 96 + 128 = 224.
constexpr size_t kDirectoryCount = kOptionalHeader + 92;
constexpr size_t kDirectoryLength = 8;
constexpr uint32_t kHeadersEnd = kOptionalHeader + 96 + 16 * kDirectoryLength;
// PE32+'s Certificate Table entry, 16 bytes further on.
constexpr size_t kPe32PlusEntry = kOptionalHeader + 112 + 4 * kDirectoryLength;

void PutLe16(Bytes& file, size_t offset, uint16_t value) {
  file[offset] = static_cast<uint8_t>(value);
  file[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// The signed image with `directories` data directories in an optional
// header of `optional_size` bytes.
Bytes WithDirectories(uint32_t directories, uint16_t optional_size) {
  Bytes file = MakePe(MakeSignature(256));
  // Just these two fields change. The fifth entry's bytes still describe a good table, so whether
  // it counts depends on the count and the size alone.
  PutLe16(file, kOptionalSizeField, optional_size);
  PutLe32(file, kDirectoryCount, directories);
  return file;
}

// The signed image's certificate table moved to `offset`, right after the
// bytes before it.
Bytes WithTableAt(uint32_t table) {
  const Bytes signed_image = MakePe(MakeSignature(256));
  // `table` may not exceed kImageLength. The image bytes from there on are dropped, and the table
  // still ends the file with its size unchanged.
  Bytes file(signed_image.begin(), signed_image.begin() + static_cast<long>(table));
  file.insert(file.end(), signed_image.begin() + kImageLength, signed_image.end());
  PutLe32(file, kPe32CertificateEntryOffset, table);
  return file;
}

// A table of nothing but one WIN_CERTIFICATE header of `length` bytes.
Bytes WithTableOf(uint32_t length) {
  Bytes file = MakePe({});
  file.resize(kImageLength + length, 0);
  // The header and the directory entry give the same length, so the length itself is what is
  // tested. It must be at least 4, or this write would pass the file's end.
  PutLe32(file, kImageLength, length);
  PutLe32(file, kPe32CertificateEntryOffset, kImageLength);
  PutLe32(file, kPe32CertificateEntryOffset + 4, length);
  return file;
}

// The same image as PE32+, whose optional header is 16 bytes longer before
// its directories.
Bytes Pe32Plus(const Bytes& signature) {
  const Bytes pe32 = MakePe(signature);
  Bytes file = MakePe({});
  // Clears the PE32 fields and the 16 bytes after them that the longer header takes up, so no old
  // directory is left where a PE32+ field now lies.
  std::fill(file.begin() + kOptionalHeader, file.begin() + kHeadersEnd + 16, 0);
  PutLe16(file, kOptionalSizeField, 112 + 16 * 8);
  PutLe16(file, kOptionalHeader, 0x20B);
  PutLe32(file, kOptionalHeader + 108, 16);
  PutLe32(file, kPe32PlusEntry, kImageLength);
  PutLe32(file, kPe32PlusEntry + 4, testing::GetLe32(pe32, kPe32CertificateEntryOffset + 4));
  file.insert(file.end(), pe32.begin() + kImageLength, pe32.end());
  return file;
}

TEST(PeFacts, ReadThePe32PlusCertificateTableEntry) {
  const Bytes file = Pe32Plus(MakeSignature(256));
  const PeFacts facts = FactsOf(file);
  EXPECT_EQ(facts.inconsistency, "");
  EXPECT_TRUE(facts.is_signed());
  // That is 112 + 32 = 144 bytes into the optional header; the PE32 layout would look at 96 + 32 =
  // 128.
  EXPECT_EQ(facts.certificate_entry_offset, kPe32PlusEntry);
  EXPECT_EQ(facts.table_end(), file.size());
}

// Each bound of the headers, at it (consistent) and one past it.
TEST(PeFacts, InconsistentHeadersAreDescribed) {
  const Bytes signed_image = MakePe(MakeSignature(256));
  auto with = [&](size_t offset, uint32_t value) {
    Bytes file = signed_image;
    PutLe32(file, offset, value);
    return file;
  };
  Bytes bad_magic = signed_image;
  // The magic is stored low byte first, so 0x10B becomes 0x107, which is neither PE32 nor PE32+.
  bad_magic[kPeOffset + 24] = 0x07;
  const auto optional_size = [&](uint16_t size) {
    Bytes file = signed_image;
    PutLe16(file, kOptionalSizeField, size);
    return file;
  };
  const uint32_t table_size = testing::GetLe32(signed_image, kPe32CertificateEntryOffset + 4);
  Bytes odd_headers = WithTableAt(kHeadersEnd);
  // 225 bytes of optional header end one byte past kHeadersEnd, where this table starts.
  PutLe16(odd_headers, kOptionalSizeField, 96 + 16 * 8 + 1);
  const struct {
    const char* name;
    Bytes file;
    const char* inconsistency;  // "": none
    bool is_signed;
  } cases[] = {
      {"unknown magic", bad_magic, "magic", false},
      {"table past the end", with(kPe32CertificateEntryOffset + 4, 0x10000), "past the end", true},
      {"table a byte past the end", with(kPe32CertificateEntryOffset + 4, table_size + 1),
       "past the end", true},
      {"table up to the end", signed_image, "", true},
      {"misaligned table", with(kPe32CertificateEntryOffset, kImageLength - 4), "misaligned", true},
      {"table of one WIN_CERTIFICATE header", WithTableOf(8), "", true},
      {"table shorter than a WIN_CERTIFICATE header", WithTableOf(7), "too small", true},
      {"table inside the headers", with(kPe32CertificateEntryOffset, 0x80), "overlaps", true},
      {"table a block before the headers' end", WithTableAt(kHeadersEnd - 8), "overlaps", true},
      {"table where the headers end", WithTableAt(kHeadersEnd), "", true},
      // Headers that end a byte past a block: a table in that block overlaps them.
      {"table a byte inside the headers", odd_headers, "overlaps", true},
      {"too many directories", with(kDirectoryCount, 1000), "directories", false},
      {"five directories in room for four", WithDirectories(5, 96 + 4 * 8), "directories", false},
      {"four directories, none for certificates", WithDirectories(4, 96 + 4 * 8), "", false},
      {"five directories, the fifth for certificates", WithDirectories(5, 96 + 5 * 8), "", true},
      {"no directories", WithDirectories(0, 96), "", false},
      {"an optional header a byte short of its directories", WithDirectories(0, 95), "too short",
       false},
      {"an optional header of its magic alone", optional_size(2), "too short", false},
      {"an optional header of one byte", optional_size(1), "truncated", false},
      {"truncated headers", Bytes(signed_image.begin(), signed_image.begin() + 0x90), "truncated",
       false},
  };
  for (const auto& c : cases) {
    const PeFacts facts = FactsOf(c.file);
    EXPECT_TRUE(facts.is_pe) << c.name;
    // `is_signed` is compared for the consistent rows. The others are matched by a part of the
    // message, so rewording it in the reader can fail them.
    if (*c.inconsistency == '\0') {
      EXPECT_EQ(facts.inconsistency, "") << c.name;
      EXPECT_EQ(facts.is_signed(), c.is_signed) << c.name;
    } else {
      EXPECT_NE(facts.inconsistency.find(c.inconsistency), std::string::npos)
          << c.name << ": " << facts.inconsistency;
    }
  }
}

// A fact, not a refusal: the table is there, whatever follows it.
TEST(PeFacts, ASignedImageFollowedByMoreBytesIsStillSigned) {
  Bytes file = MakePe(MakeSignature(256));
  file.insert(file.end(), {'x', '1', 'a', 'f', 'f'});
  const PeFacts facts = FactsOf(file);
  EXPECT_TRUE(facts.is_signed());
  EXPECT_EQ(facts.inconsistency, "");
  // table_end() follows from the directory entry and not from the file's size, so the five
  // appended bytes show up as the difference.
  EXPECT_EQ(file.size() - facts.table_end(), 5u);
}

}  // namespace
}  // namespace affiliate::stamping
