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
  mz_only[kPeOffset] = 'X';
  Bytes pointer_outside = MakePe({});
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

TEST(PeFacts, InconsistentHeadersAreDescribed) {
  const Bytes signed_image = MakePe(MakeSignature(256));
  auto with = [&](size_t offset, uint32_t value) {
    Bytes file = signed_image;
    PutLe32(file, offset, value);
    return file;
  };
  Bytes bad_magic = signed_image;
  bad_magic[kPeOffset + 24] = 0x07;
  const struct {
    const char* name;
    Bytes file;
    const char* inconsistency;
  } cases[] = {
      {"unknown magic", bad_magic, "magic"},
      {"table past the end", with(kPe32CertificateEntryOffset + 4, 0x10000), "past the end"},
      {"misaligned table", with(kPe32CertificateEntryOffset, kImageLength - 4), "misaligned"},
      {"table inside the headers", with(kPe32CertificateEntryOffset, 0x80), "overlaps"},
      {"too many directories", with(kPeOffset + 24 + 92, 1000), "directories"},
      {"truncated headers", Bytes(signed_image.begin(), signed_image.begin() + 0x90), "truncated"},
  };
  for (const auto& c : cases) {
    const PeFacts facts = FactsOf(c.file);
    EXPECT_TRUE(facts.is_pe) << c.name;
    EXPECT_NE(facts.inconsistency.find(c.inconsistency), std::string::npos)
        << c.name << ": " << facts.inconsistency;
  }
}

// A fact, not a refusal: the table is there, whatever follows it.
TEST(PeFacts, ASignedImageFollowedByMoreBytesIsStillSigned) {
  Bytes file = MakePe(MakeSignature(256));
  file.insert(file.end(), {'x', '1', 'a', 'f', 'f'});
  const PeFacts facts = FactsOf(file);
  EXPECT_TRUE(facts.is_signed());
  EXPECT_EQ(facts.inconsistency, "");
  EXPECT_EQ(file.size() - facts.table_end(), 5u);
}

}  // namespace
}  // namespace affiliate::stamping
