#include "affiliate/stamping/file_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "affiliate/stamping/plan.h"
#include "affiliate/stamping/sha256.h"
#include "tests/support/signed_pe_builder.h"

namespace affiliate::stamping {
namespace {

using testing::kChecksumOffset;
using testing::kImageLength;
using testing::MakeOtherAttribute;
using testing::MakePe;
using testing::MakeSignature;

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string HexOf(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

Sha256Digest DigestOf(const Bytes& bytes) {
  Sha256 sha;
  sha.Add(bytes.data(), bytes.size());
  return sha.Finish();
}

ParsedFile Parse(const Bytes& file) {
  ParsedFile parsed;
  EXPECT_TRUE(ParseFile(MemoryByteSource(file), &parsed).ok());
  return parsed;
}

Bytes WithBody(Bytes file, size_t length) {
  for (size_t i = 0; i < length; ++i) file.push_back(static_cast<uint8_t>(i * 131 + 7));
  return file;
}

// A signed image whose PE checksum is right.
Bytes SignedWithChecksum(const Bytes& unauthenticated = {}) {
  Bytes file = MakePe(MakeSignature(256, unauthenticated), 1);
  testing::PutLe32(file, kChecksumOffset, Parse(file).certificate->computed_checksum);
  return file;
}

Bytes Stamped(const Bytes& file, const std::string& id) {
  Plan plan;
  EXPECT_TRUE(PlanSet(Parse(file), id, &plan).ok());
  Bytes result(static_cast<size_t>(plan.new_size));
  EXPECT_TRUE(ReadResult(MemoryByteSource(file), plan, 0, result.data(), result.size()).ok());
  return result;
}

struct TestFile {
  const char* name;
  Bytes bytes;
};

// Every kind of file the library stamps.
std::vector<TestFile> TestFiles() {
  const Bytes signed_file = SignedWithChecksum();
  return {
      {"shorter than a stamp", AsBytes("MZ")},
      {"plain", AsBytes("plain setup bytes")},
      {"plain and stamped", AsBytes("plain setup bytes"
                                    "R-17"
                                    "4aff")},
      {"unsigned PE", WithBody(MakePe({}), 5000)},
      {"unsigned PE, stamped", Stamped(WithBody(MakePe({}), 5000), "U-1")},
      {"signed, no checksum", MakePe(MakeSignature(100), 0)},
      {"signed with a checksum", signed_file},
      {"signed and timestamped", SignedWithChecksum(MakeOtherAttribute(1500))},
      {"signed and stamped", Stamped(signed_file, "123456789")},
  };
}

void ExpectSamePlans(const Plan& a, const Plan& b, const std::string& what) {
  EXPECT_EQ(a.original_size, b.original_size) << what;
  EXPECT_EQ(a.new_size, b.new_size) << what;
  EXPECT_EQ(a.keep, b.keep) << what;
  EXPECT_EQ(a.tail, b.tail) << what;
  EXPECT_EQ(a.original_tail, b.original_tail) << what;
  EXPECT_EQ(a.signed_file, b.signed_file) << what;
  EXPECT_EQ(a.previous_stamp, b.previous_stamp) << what;
  ASSERT_EQ(a.patches.size(), b.patches.size()) << what;
  for (size_t i = 0; i < a.patches.size(); ++i) {
    EXPECT_EQ(a.patches[i].offset, b.patches[i].offset) << what;
    EXPECT_EQ(a.patches[i].bytes, b.patches[i].bytes) << what;
    EXPECT_EQ(a.patches[i].original, b.patches[i].original) << what;
  }
}

Bytes IndexOf(const Bytes& file) {
  FileIndex made;
  Bytes encoded;
  EXPECT_TRUE(MakeIndex(MemoryByteSource(file), &made, &encoded).ok());
  return encoded;
}

TEST(Sha256, KnownDigestsWhicheverWayTheBytesArrive) {
  EXPECT_EQ(HexOf(DigestOf({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HexOf(DigestOf(AsBytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const Bytes two_blocks = AsBytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
  EXPECT_EQ(HexOf(DigestOf(two_blocks)),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const Bytes million(1000000, 'a');
  Sha256 by_odd_pieces;
  for (size_t at = 0; at < million.size(); at += 997) {
    by_odd_pieces.Add(million.data() + at, std::min<size_t>(997, million.size() - at));
  }
  EXPECT_EQ(HexOf(by_odd_pieces.Finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(FileIndex, PlansFromTheIndexAreThePlansFromTheFile) {
  for (const TestFile& file : TestFiles()) {
    FileIndex made;
    Bytes encoded;
    ASSERT_TRUE(MakeIndex(MemoryByteSource(file.bytes), &made, &encoded).ok()) << file.name;
    FileIndex read;
    const Status status = ReadIndex(encoded.data(), encoded.size(), &read);
    ASSERT_TRUE(status.ok()) << file.name << ": " << status.message();
    EXPECT_EQ(read.parsed.size, file.bytes.size()) << file.name;
    EXPECT_EQ(HexOf(read.sha256), HexOf(DigestOf(file.bytes))) << file.name;
    EXPECT_EQ(read.sha256, made.sha256) << file.name;
    // The index is small whatever the file's size: no body bytes in it.
    EXPECT_LT(encoded.size(), 4096u) << file.name;

    const ParsedFile parsed = Parse(file.bytes);
    for (const std::string id : {"", "R-1234", "123456789"}) {
      Plan from_file;
      Plan from_index;
      ASSERT_TRUE(PlanSet(parsed, id, &from_file).ok()) << file.name;
      ASSERT_TRUE(PlanSet(read.parsed, id, &from_index).ok()) << file.name;
      ExpectSamePlans(from_file, from_index, std::string(file.name) + ", set " + id);
    }
    Plan from_file;
    Plan from_index;
    ASSERT_TRUE(PlanClear(parsed, &from_file).ok());
    ASSERT_TRUE(PlanClear(read.parsed, &from_index).ok());
    ExpectSamePlans(from_file, from_index, std::string(file.name) + ", clear");
    // One file has one index.
    EXPECT_EQ(IndexOf(file.bytes), encoded) << file.name;
  }
}

TEST(FileIndex, TheDigestCoversTheWholeFileThoughTheParseReadsLittle) {
  // A body larger than the digest's chunk, and one byte of it changed.
  const Bytes file = WithBody(MakePe({}), (1 << 20) + 5);
  Bytes changed = file;
  changed[(1 << 20) + 1] ^= 1;
  FileIndex a;
  FileIndex b;
  Bytes encoded;
  ASSERT_TRUE(MakeIndex(MemoryByteSource(file), &a, &encoded).ok());
  ASSERT_TRUE(MakeIndex(MemoryByteSource(changed), &b, &encoded).ok());
  EXPECT_EQ(a.sha256, DigestOf(file));
  EXPECT_NE(a.sha256, b.sha256);
}

TEST(FileIndex, FilesServingWouldRefuseGetNoIndex) {
  Bytes trailing = SignedWithChecksum();
  trailing.push_back(0);
  Bytes wrong_checksum = SignedWithChecksum();
  testing::PutLe32(wrong_checksum, kChecksumOffset, 12345);
  Bytes not_authenticode = MakePe(MakeSignature(100), 0);
  not_authenticode[kImageLength + 6] = 1;  // wCertificateType
  const struct {
    const char* name;
    Bytes bytes;
    ErrorCode code;
  } cases[] = {
      {"a table that does not end the file", trailing, ErrorCode::kTableNotAtEnd},
      {"a wrong checksum", wrong_checksum, ErrorCode::kWrongChecksum},
      {"a certificate that is no signature", not_authenticode, ErrorCode::kNotAuthenticode},
      // Its stamp alone would be the download.
      {"an empty file", {}, ErrorCode::kEmptyFile},
  };
  for (const auto& refused : cases) {
    FileIndex index;
    Bytes encoded;
    EXPECT_EQ(MakeIndex(MemoryByteSource(refused.bytes), &index, &encoded).code(), refused.code)
        << refused.name;
  }
}

bool IsIndexError(ErrorCode code) {
  return code == ErrorCode::kNotAnIndex || code == ErrorCode::kIndexVersion ||
         code == ErrorCode::kIndexTruncated || code == ErrorCode::kIndexDamaged;
}

TEST(FileIndex, EveryTruncationAndEveryFlippedBitIsRefused) {
  const Bytes encoded = IndexOf(SignedWithChecksum(MakeOtherAttribute(40)));
  FileIndex index;
  for (size_t length = 0; length < encoded.size(); ++length) {
    const Status status = ReadIndex(encoded.data(), length, &index);
    ASSERT_FALSE(status.ok()) << length;
    EXPECT_EQ(status.code(), length < 8 ? ErrorCode::kNotAnIndex : ErrorCode::kIndexTruncated)
        << length << ": " << status.message();
  }
  for (size_t at = 0; at < encoded.size(); ++at) {
    for (const int bit : {0x01, 0x80}) {
      Bytes damaged = encoded;
      damaged[at] = static_cast<uint8_t>(damaged[at] ^ bit);
      const Status status = ReadIndex(damaged.data(), damaged.size(), &index);
      ASSERT_FALSE(status.ok()) << at;
      EXPECT_TRUE(IsIndexError(status.code())) << at << ": " << status.message();
    }
  }
  Bytes longer = encoded;
  longer.push_back(0);
  EXPECT_EQ(ReadIndex(longer.data(), longer.size(), &index).code(), ErrorCode::kIndexDamaged);
}

TEST(FileIndex, ForeignAndNewerIndexesAreNamedAsSuch) {
  Bytes encoded = IndexOf(AsBytes("plain"));
  FileIndex index;
  const Bytes foreign = AsBytes("MZ\x90\x01 a setup file, not its index");
  EXPECT_EQ(ReadIndex(foreign.data(), foreign.size(), &index).code(), ErrorCode::kNotAnIndex);
  encoded[8] = 2;  // the format version
  const Status newer = ReadIndex(encoded.data(), encoded.size(), &index);
  EXPECT_EQ(newer.code(), ErrorCode::kIndexVersion);
  EXPECT_NE(newer.message().find("version 2"), std::string::npos) << newer.message();
}

// Indexes whose digest is right but whose content contradicts itself, as
// a faulty writer could make them: changed and then sealed again.
Bytes Resealed(Bytes index) {
  index.resize(index.size() - 32);
  const Sha256Digest digest = DigestOf(index);
  index.insert(index.end(), digest.begin(), digest.end());
  return index;
}

TEST(FileIndex, ContentThatContradictsItselfIsRefusedThoughSealed) {
  const Bytes plain = IndexOf(AsBytes("plain setup bytes"));
  const Bytes signed_index = IndexOf(SignedWithChecksum());
  constexpr size_t kFileSize = 16;
  constexpr size_t kKeptSum = 56;
  const auto with = [](Bytes index, size_t at, uint32_t value) {
    testing::PutLe32(index, at, value);
    return Resealed(index);
  };
  Bytes extra_stretch = plain;
  extra_stretch.resize(extra_stretch.size() - 32);
  const std::vector<uint8_t> stretch = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'p'};
  extra_stretch[60] = 2;  // the stretch count
  extra_stretch.insert(extra_stretch.begin() + 64, stretch.begin(), stretch.end());
  extra_stretch.insert(extra_stretch.end(), 32, 0);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"a file shorter than its stretches", with(plain, kFileSize, 3)},
      {"a file longer than the stretches the parse needs", with(plain, kFileSize, 1000)},
      {"unknown flags", with(plain, 12, 1)},
      {"a checksum sum for an unsigned file", with(plain, kKeptSum, 7)},
      {"a checksum sum out of range", with(signed_index, kKeptSum, 0x10000)},
      {"a wrong checksum sum", with(signed_index, kKeptSum, 1)},
      {"a stretch the parse does not read", Resealed(extra_stretch)},
  };
  for (const auto& damaged : cases) {
    FileIndex index;
    const Status status = ReadIndex(damaged.bytes.data(), damaged.bytes.size(), &index);
    EXPECT_EQ(status.code(), ErrorCode::kIndexDamaged) << damaged.name << ": " << status.message();
  }
}

}  // namespace
}  // namespace affiliate::stamping
