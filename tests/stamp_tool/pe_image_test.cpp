/*
 * Checks how the headers of an executable are read to find its signature. Each test builds an
 * image in memory, changes a few bytes where it wants a fault, and passes it through Parse, which
 * hands on the head of the file and its full size. The results fall into three kinds: no PE file,
 * which is a success with is_pe false; a PE file, signed or not; and headers that contradict
 * themselves or the file's size, which are an error.
 */
#include "tools/affiliate-stamp/pe_image.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/signed_pe_builder.h"

namespace affiliate::stamp_tool {
namespace {

using testing::kImageLength;
using testing::kPe32CertificateEntryOffset;
using testing::kPeOffset;
using testing::MakePe;
using testing::MakeSignature;
using testing::PutLe32;

// Cuts the file to kPeHeadLength bytes, or to its own length if shorter. The true size goes along
// separately, since offsets in the headers are checked against the whole file.
Status Parse(const Bytes& file, PeLayout* layout) {
  const Bytes head(file.begin(),
                   file.begin() + static_cast<long>(std::min<size_t>(file.size(), kPeHeadLength)));
  return ParsePeHeaders(head, file.size(), layout);
}

TEST(PeImage, FindsTheCertificateTableOfASignedImage) {
  const Bytes file = MakePe(MakeSignature(256), 0x1234);
  PeLayout layout;
  ASSERT_TRUE(Parse(file, &layout).ok());
  EXPECT_TRUE(layout.is_pe);
  EXPECT_TRUE(layout.is_signed());
  EXPECT_EQ(layout.table_offset, kImageLength);
  EXPECT_EQ(layout.table_offset + layout.table_size, file.size());
  EXPECT_EQ(layout.checksum, 0x1234u);
  EXPECT_EQ(layout.certificate_entry_offset, kPe32CertificateEntryOffset);
}

TEST(PeImage, FilesWithoutPeSignaturesAreNoPeFiles) {
  Bytes mz_only = MakePe({});
  mz_only[kPeOffset] = 'X';
  Bytes pointer_outside = MakePe({});
  // The field at 0x3C says where the PE signature is. This value lies so near the top of 32 bits
  // that adding a header's length to it there would wrap round to a small offset.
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
  for (const auto& c : cases) {
    PeLayout layout;
    EXPECT_TRUE(Parse(c.file, &layout).ok()) << c.name;
    EXPECT_FALSE(layout.is_pe) << c.name;
  }
}

TEST(PeImage, AnUnsignedImageIsPlain) {
  PeLayout layout;
  ASSERT_TRUE(Parse(MakePe({}), &layout).ok());
  EXPECT_TRUE(layout.is_pe);
  EXPECT_FALSE(layout.is_signed());
}

TEST(PeImage, InconsistentHeadersAreRefused) {
  const Bytes signed_image = MakePe(MakeSignature(256));
  auto with = [&](size_t offset, uint32_t value) {
    Bytes file = signed_image;
    PutLe32(file, offset, value);
    return file;
  };
  Bytes bad_magic = signed_image;
  // The optional header starts after the 4-byte signature and the 20-byte file header; its magic
  // 0x10B becomes 0x107.
  bad_magic[kPeOffset + 24] = 0x07;
  Bytes followed = signed_image;
  // A stamp for the ID "x" put after the table: these are the 5 bytes the message counts.
  followed.insert(followed.end(), {'x', '1', 'a', 'f', 'f'});
  const struct {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      {"unknown magic", bad_magic, "magic"},
      {"table past the end", with(kPe32CertificateEntryOffset + 4, 0x10000), "past the end"},
      {"misaligned table", with(kPe32CertificateEntryOffset, kImageLength - 4), "misaligned"},
      {"table inside the headers", with(kPe32CertificateEntryOffset, 0x80), "overlaps"},
      {"too many directories", with(kPeOffset + 24 + 92, 1000), "directories"},
      {"bytes after the table", followed, "does not end the file (5 bytes follow it)"},
      {"truncated headers", Bytes(signed_image.begin(), signed_image.begin() + 0x90), "truncated"},
  };
  for (const auto& c : cases) {
    PeLayout layout;
    const Status status = Parse(c.file, &layout);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_NE(status.message().find(c.message), std::string::npos)
        << c.name << ": " << status.message();
  }
}

}  // namespace
}  // namespace affiliate::stamp_tool
