#include "affiliate/stamping/plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "affiliate/stamp/stamp_tail.h"
#include "affiliate/stamping/id_rules.h"
#include "affiliate/stamping/order_url.h"
#include "affiliate/stamping/stamp_reading.h"
#include "stamping/planning/src/pe_checksum.h"
#include "tests/support/signed_pe_builder.h"

namespace affiliate::stamping {
namespace {

using testing::GetLe32;
using testing::kChecksumOffset;
using testing::kImageLength;
using testing::kPe32CertificateEntryOffset;
using testing::kPeOffset;
using testing::MakeOtherAttribute;
using testing::MakePe;
using testing::MakeSignature;

// Copies by length, so a zero byte within the text is kept; a ReadStamp case relies on it.
Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// `original` must be the bytes the plan was made from, since the unchanged parts are taken from
// there.
Bytes ResultOf(const Bytes& original, const Plan& plan) {
  Bytes result(static_cast<size_t>(plan.new_size));
  EXPECT_TRUE(ReadResult(MemoryByteSource(original), plan, 0, result.data(), result.size()).ok());
  return result;
}

// Parsing has to succeed for damaged files as well: the refusal tests send them through here and
// expect the error from PlanSet and PlanClear.
ParsedFile Parse(const Bytes& file) {
  ParsedFile parsed;
  EXPECT_TRUE(ParseFile(MemoryByteSource(file), &parsed).ok());
  return parsed;
}

// Sets `id` on `file` in memory; the plan goes to `plan`.
Status Set(Bytes* file, const std::string& id, Plan* plan) {
  Status status = PlanSet(Parse(*file), id, plan);
  // The result is built in full from the old bytes before it replaces them. After a refusal the
  // file is as it was.
  if (status.ok()) *file = ResultOf(*file, *plan);
  return status;
}

// The counterpart of Set. Afterwards `plan` still tells which stamp was taken off, in
// previous_stamp.
Status Clear(Bytes* file, Plan* plan) {
  Status status = PlanClear(Parse(*file), plan);
  if (status.ok()) *file = ResultOf(*file, *plan);
  return status;
}

// The checksum as an independent reading of its definition: 16-bit words,
// carries folded back in, the CheckSum field as zero, plus the length.
uint32_t ChecksumOf(const Bytes& file, size_t field = kChecksumOffset) {
  if (file.size() < field + 4) return 0;  // no PE file
  // Bytes past the end read as zero, which fills up the last word of a file of odd length: a lone
  // 0x05 counts as 0x0005.
  const auto byte = [&](size_t at) -> uint32_t {
    return at >= file.size() || (at >= field && at < field + 4) ? 0 : file[at];
  };
  uint32_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    sum += byte(i) | byte(i + 1) << 8;
    // Folding after each word keeps the sum within 16 bits: 0xFFFF + 0xFFFF = 0x1FFFE becomes
    // 0xFFFE + 1 = 0xFFFF. The length is added after the last fold and is not folded itself.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + static_cast<uint32_t>(file.size());
}

Bytes SignedPe(const Bytes& unauthenticated = {}) {
  Bytes file = MakePe(MakeSignature(256, unauthenticated), 1);
  // The field counts as zero in the sum, so the 1 that MakePe put there has no effect. The
  // checksum must be right, because a wrong one is refused with kWrongChecksum.
  testing::PutLe32(file, kChecksumOffset, ChecksumOf(file));
  return file;
}

TEST(IdRules, AcceptWhatTheLibraryHandsBackUnchanged) {
  for (const std::string id : {"", "a", "123456789", "a b'\"<>&#", "%+\x80\xff\n"}) {
    EXPECT_TRUE(CheckId(id).ok()) << id;
  }
  // These would not come back whole. Ten bytes need a second digit for the length, a zero byte
  // ends the ID for the reader, and a text-mode read drops the carriage return of a line end and
  // stops at 0x1A. The ID with the zero byte needs its explicit length, or the literal would pass
  // as "a".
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
    Bytes file = AsBytes("body");
    Plan plan;
    const Status status = Set(&file, c.id, &plan);
    ASSERT_FALSE(status.ok()) << c.id;
    EXPECT_EQ(status.code(), ErrorCode::kBadId);
    EXPECT_NE(status.message().find(c.message), std::string::npos) << status.message();
  }
}

// Plain files end in the stamp; only a well-formed stamp is replaced.
TEST(PlainPlan, SetReplacesOnlyAWellFormedStampAndClearGivesTheOriginalBack) {
  const struct {
    const char* name;
    std::string original;
    std::string id;
    std::string stamped;
  } cases[] = {
      {"unstamped", "setup body", "ab", "setup bodyab2aff"},
      {"empty id", "body", "", "body0aff"},
      {"text ending in staff", "our staff", "ab", "our staffab2aff"},
      {"digit without its bytes", "5aff", "ab", "5affab2aff"},
      {"marker alone", "aff", "ab", "affab2aff"},
  };
  for (const auto& c : cases) {
    Bytes file = AsBytes(c.original);
    Plan plan;
    ASSERT_TRUE(Set(&file, c.id, &plan).ok()) << c.name;
    EXPECT_TRUE(plan.previous_stamp.empty()) << c.name;
    EXPECT_FALSE(plan.signed_file) << c.name;
    EXPECT_TRUE(plan.patches.empty()) << c.name;
    EXPECT_EQ(AsString(file), c.stamped) << c.name;
    ASSERT_TRUE(Clear(&file, &plan).ok()) << c.name;
    EXPECT_EQ(AsString(plan.previous_stamp), c.id + std::to_string(c.id.size()) + "aff");
    EXPECT_EQ(AsString(file), c.original) << c.name;
  }
}

TEST(PlainPlan, ReplacingKeepsOneStampOfTheNewLength) {
  Bytes file = AsBytes("body");
  Plan plan;
  // Each ID is set on the result of the one before: "body1234567899aff", then "body0aff", then
  // "bodyabc3aff". So the last plan replaces "0aff" and keeps the four bytes of the body.
  for (const std::string id : {"123456789", "", "abc"}) ASSERT_TRUE(Set(&file, id, &plan).ok());
  EXPECT_EQ(AsString(plan.previous_stamp), "0aff");
  EXPECT_EQ(plan.keep, 4u);
  EXPECT_EQ(AsString(file), "bodyabc3aff");
}

TEST(PlainPlan, ClearingAFileWithoutStampChangesNothing) {
  for (const std::string text : {"our staff", "x"}) {
    Plan plan;
    ASSERT_TRUE(PlanClear(Parse(AsBytes(text)), &plan).ok());
    EXPECT_FALSE(plan.changes_file()) << text;
    EXPECT_TRUE(plan.previous_stamp.empty());
  }
}

// Most likely a file being copied or replaced: its stamp alone is no setup
// program.
TEST(PlainPlan, AnEmptyFileIsRefusedWithWhatToDo) {
  Plan plan;
  for (const Status& status : {PlanSet(Parse({}), "R-1", &plan), PlanClear(Parse({}), &plan)}) {
    EXPECT_EQ(status.code(), ErrorCode::kEmptyFile);
    EXPECT_NE(status.message().find("put the complete file in its place"), std::string::npos)
        << status.message();
  }
}

// A tiny PE file whose optional header ends in what looks like a stamp:
// replacing or removing it would rewrite the headers.
// Or even its first byte: one that starts where they end is a stamp of the
// file's own.
TEST(PlainPlan, AStampInsideThePeHeadersIsRefused) {
  // The signature and COFF header take 24 bytes, the PE32 fields 96 and the sixteen directories
  // 128.
  const size_t headers_end = kPeOffset + 24 + 96 + 16 * 8;
  const std::string look_alike = "x1aff";
  for (const size_t inside : {size_t{5}, size_t{1}, size_t{0}}) {
    Bytes file = MakePe({});
    // Cuts the image so that the five bytes of "x1aff" start `inside` bytes before the headers'
    // end: with 5 they lie wholly in the headers, with 1 just the 'x' does, and with 0 they follow
    // them.
    file.resize(headers_end - inside);
    file.insert(file.end(), look_alike.begin(), look_alike.end());
    Plan plan;
    const Status set = PlanSet(Parse(file), "ab", &plan);
    const Status cleared = PlanClear(Parse(file), &plan);
    if (inside > 0) {
      EXPECT_EQ(set.code(), ErrorCode::kStampInHeaders) << inside;
      EXPECT_EQ(cleared.code(), ErrorCode::kStampInHeaders) << inside;
    } else {
      EXPECT_TRUE(set.ok() && cleared.ok()) << set.message() << cleared.message();
    }
  }
}

TEST(SignedPlan, TheStampEndsTheFileInsideTheSignature) {
  // The second round starts from a signature that already carries another attribute, which has to
  // survive setting, replacing and clearing.
  for (const Bytes& unauthenticated : {Bytes{}, MakeOtherAttribute(1500)}) {
    const Bytes original = SignedPe(unauthenticated);
    Bytes file = original;
    Plan plan;
    ASSERT_TRUE(Set(&file, "SIG42", &plan).ok());
    EXPECT_TRUE(plan.signed_file);
    EXPECT_EQ(plan.keep, kImageLength);
    // Nine bytes: the ID "SIG42", its length 5 and the marker.
    EXPECT_EQ(AsString(Bytes(file.end() - 9, file.end())), "SIG425aff");
    // One WIN_CERTIFICATE without padding; the directory entry and the
    // checksum follow it.
    const uint32_t table_offset = GetLe32(file, kPe32CertificateEntryOffset);
    const uint32_t table_size = GetLe32(file, kPe32CertificateEntryOffset + 4);
    EXPECT_EQ(table_offset + table_size, file.size());
    EXPECT_EQ(GetLe32(file, table_offset), table_size);
    // Padding after the stamp would move it away from the file's end, so the entry has to come out
    // at a multiple of 8 without any.
    EXPECT_EQ(table_size % 8, 0u);
    EXPECT_EQ(GetLe32(file, kChecksumOffset), ChecksumOf(file));
    // What the signature covers is untouched.
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + kChecksumOffset, file.begin()));
    // The library reads the ID from what the plan makes.
    AffiliateId id;
    // Thirteen bytes hold the longest stamp: nine of ID, one digit and three of marker.
    stamp::IdAsLibraryReadsIt(file.data() + file.size() - 13, 13, stamp::ReadMode::kBinary, &id);
    EXPECT_STREQ(id.bytes, "SIG42");

    ASSERT_TRUE(Set(&file, "x", &plan).ok());
    EXPECT_EQ(AsString(plan.previous_stamp), "SIG425aff");
    EXPECT_EQ(GetLe32(file, kChecksumOffset), ChecksumOf(file));
    // Comparing the whole file also covers the table's size, the checksum and the padding, which
    // each edit has to put back.
    ASSERT_TRUE(Clear(&file, &plan).ok());
    EXPECT_EQ(file, original);
  }
}

TEST(SignedPlan, AFileWithoutChecksumKeepsNone) {
  // A CheckSum field of zero means that there is none: it is not refused as wrong, and the edit
  // does not fill it in.
  Bytes file = MakePe(MakeSignature(100), 0);
  Plan plan;
  ASSERT_TRUE(Set(&file, "n", &plan).ok());
  EXPECT_EQ(GetLe32(file, kChecksumOffset), 0u);
  EXPECT_EQ(plan.patches.size(), 1u);  // the table's size only
}

// Headers past the first 64 KiB are read where they are: the stamp goes
// into the signature, never after it.
TEST(SignedPlan, HeadersFarIntoTheFileAreStampedInsideTheSignature) {
  const Bytes near = SignedPe();
  // 81,920 is a multiple of 8, so the table keeps its alignment when it moves.
  const uint32_t shift = 80 * 1024;
  Bytes file(near.begin(), near.begin() + kPeOffset);
  file.insert(file.end(), shift, 0);
  file.insert(file.end(), near.begin() + kPeOffset, near.end());
  testing::PutLe32(file, 0x3C, kPeOffset + shift);
  testing::PutLe32(file, kPe32CertificateEntryOffset + shift, kImageLength + shift);
  // The move made the old checksum wrong, and a wrong one would be refused; zero leaves the file
  // without one.
  testing::PutLe32(file, kChecksumOffset + shift, 0);
  const Bytes original = file;
  Plan plan;
  ASSERT_TRUE(Set(&file, "FAR", &plan).ok());
  EXPECT_TRUE(plan.signed_file);
  EXPECT_EQ(plan.keep, kImageLength + shift);
  ASSERT_TRUE(Clear(&file, &plan).ok());
  EXPECT_EQ(file, original);
}

// A signed image whose certificate table holds an entry of `first_length`
// bytes, padded to 8, before the signature's; or, with `table_rest`, that
// entry and `table_rest` more bytes alone.
Bytes WithFirstEntryOf(uint32_t first_length, std::optional<uint32_t> table_rest = {}) {
  const Bytes signed_image = MakePe(MakeSignature(256));
  Bytes file(signed_image.begin(), signed_image.begin() + kImageLength);
  // `first_length` must be at least 8, since the header's eight bytes are written into this
  // buffer.
  Bytes first(first_length, 'X');
  testing::PutLe32(first, 0, first_length);
  first[4] = 0x00;  // revision 2.0, an X.509 certificate
  first[5] = 0x02;
  first[6] = 0x01;
  first[7] = 0x00;
  // The header keeps the length without padding while the bytes go up to the next multiple of 8: 9
  // and 13 both take 16 bytes, and 16 stays 16.
  first.resize(size_t{first_length + 7} / 8 * 8, 0);
  file.insert(file.end(), first.begin(), first.end());
  // A rest of 0 differs from no rest: it leaves the first entry alone in the table, without the
  // signature. A first entry of 8 with a rest of 7 gives a table of 15 bytes, whose tail is too
  // short for another header.
  if (table_rest) {
    file.insert(file.end(), *table_rest, 0);
  } else {
    file.insert(file.end(), signed_image.begin() + kImageLength, signed_image.end());
  }
  testing::PutLe32(file, kPe32CertificateEntryOffset + 4,
                   static_cast<uint32_t>(file.size() - kImageLength));
  return file;
}

// A signature of exactly `remainder` bytes past a multiple of 8.
Bytes SignatureOfLength(size_t remainder) {
  // The loop has no upper bound, so `remainder` must be below 8. After the entry's 8-byte header,
  // a remainder of 1 calls for seven bytes of padding and 0 for none.
  for (size_t digest = 256;; ++digest) {
    Bytes signature = MakeSignature(digest);
    if (signature.size() % 8 == remainder) return signature;
  }
}

// The checksum's read of the kept part goes in chunks of 1 MiB; its field
// may straddle two of them, or start the second.
Bytes WithChecksumFieldAt(size_t field) {
  const Bytes near = SignedPe();
  // `field` may not lie before kChecksumOffset, or this would wrap.
  const size_t shift = field - kChecksumOffset;
  // The shift need not be a multiple of 8, so the table's start is rounded up and the gap before
  // it filled with zeros.
  const size_t table = (kImageLength + shift + 7) / 8 * 8;
  Bytes file(near.begin(), near.begin() + kPeOffset);
  file.insert(file.end(), shift, 0);
  file.insert(file.end(), near.begin() + kPeOffset, near.begin() + kImageLength);
  file.resize(table, 0);
  file.insert(file.end(), near.begin() + kImageLength, near.end());
  testing::PutLe32(file, 0x3C, static_cast<uint32_t>(kPeOffset + shift));
  testing::PutLe32(file, kPe32CertificateEntryOffset + shift, static_cast<uint32_t>(table));
  // Comes last because the sum covers the two offsets written above. ChecksumOf needs the moved
  // position, so that it skips the right four bytes.
  testing::PutLe32(file, field, ChecksumOf(file, field));
  return file;
}

// A signed image with a checksum whose table starts at `offset`, the body
// before it zeros.
Bytes WithTableAt(size_t offset) {
  const Bytes near = MakePe(MakeSignature(256), 1);
  Bytes file(near.begin(), near.begin() + kImageLength);
  // `offset` must be at least kImageLength, or this would cut the image instead of lengthening it,
  // and a multiple of 8 to keep the table aligned.
  file.resize(offset, 0);
  file.insert(file.end(), near.begin() + kImageLength, near.end());
  testing::PutLe32(file, kPe32CertificateEntryOffset, static_cast<uint32_t>(offset));
  testing::PutLe32(file, kChecksumOffset, ChecksumOf(file));
  return file;
}

TEST(SignedPlan, TablesAtTheirBoundsAreStampedAndGivenBack) {
  // A field at 2^20 - 2 has two bytes in the first chunk and two in the second, so its four bytes
  // must be left out of the sum on both sides of the boundary.
  const struct {
    const char* name;
    Bytes file;
    size_t checksum_field;  // 0: none
  } cases[] = {
      {"a first entry a byte past a multiple of 8", WithFirstEntryOf(9), 0},
      {"a first entry of 13 bytes", WithFirstEntryOf(13), 0},
      {"a first entry of a multiple of 8", WithFirstEntryOf(16), 0},
      {"seven bytes of padding", MakePe(SignatureOfLength(1)), 0},
      {"no padding", MakePe(SignatureOfLength(0)), 0},
      {"a checksum field across two chunks of the read", WithChecksumFieldAt((1 << 20) - 2),
       (1 << 20) - 2},
      {"a checksum field that starts a chunk", WithChecksumFieldAt(1 << 20), 1 << 20},
      // Over 16 MiB, the checksum's and the table size's last bytes are in use.
      {"a checksum of four bytes", WithTableAt(16 << 20), kChecksumOffset},
  };
  for (const auto& c : cases) {
    Bytes file = c.file;
    Plan plan;
    const Status set = Set(&file, "B1", &plan);
    ASSERT_TRUE(set.ok()) << c.name << ": " << set.message();
    // The ID "B1", its length 2 and the marker.
    EXPECT_EQ(AsString(Bytes(file.end() - 6, file.end())), "B12aff") << c.name;
    if (c.checksum_field != 0) {
      EXPECT_EQ(GetLe32(file, c.checksum_field), ChecksumOf(file, c.checksum_field)) << c.name;
    }
    ASSERT_TRUE(Clear(&file, &plan).ok()) << c.name;
    EXPECT_EQ(file, c.file) << c.name;
  }
}

TEST(SignedPlan, FilesThatCouldNotBeGivenBackAreRefusedForTheirReason) {
  const Bytes good = MakePe(MakeSignature(256));
  const size_t entry = kImageLength;
  Bytes garbage_in_padding = good;
  garbage_in_padding.back() = 0x01;
  Bytes wrong_type = good;
  wrong_type[entry + 6] = 0x01;  // X.509 instead of PKCS#7
  Bytes bad_der = good;
  bad_der[entry + 8 + 1] = 0x80;  // indefinite length
  Bytes entry_too_long = good;
  testing::PutLe32(entry_too_long, entry, 0x100000);
  Bytes entry_a_byte_too_long = good;
  testing::PutLe32(entry_a_byte_too_long, entry, GetLe32(good, entry) + 1);
  Bytes short_entry_length = good;  // excludes the padding that follows
  testing::PutLe32(short_entry_length, entry, GetLe32(good, entry) - 2);
  Bytes appended = good;
  appended.insert(appended.end(), {'a', 'b', '2', 'a', 'f', 'f'});
  // Eight bytes of padding: a whole block more than any signer writes.
  const Bytes unpadded_good = MakePe(SignatureOfLength(0));
  Bytes eight_padding = unpadded_good;
  eight_padding.insert(eight_padding.end(), 8, 0);
  testing::PutLe32(eight_padding, entry, GetLe32(unpadded_good, entry) + 8);
  testing::PutLe32(eight_padding, kPe32CertificateEntryOffset + 4,
                   GetLe32(unpadded_good, kPe32CertificateEntryOffset + 4) + 8);
  Bytes bad_magic = good;
  bad_magic[kPeOffset + 24] = 0x07;
  // An entry that ends the table four bytes past a multiple of 8.
  Bytes unpadded = MakePe(SignatureOfLength(4));
  unpadded.resize(unpadded.size() - 4);
  testing::PutLe32(unpadded, entry, static_cast<uint32_t>(unpadded.size() - entry));
  testing::PutLe32(unpadded, kPe32CertificateEntryOffset + 4,
                   static_cast<uint32_t>(unpadded.size() - entry));
  // A PKCS#7 entry of its header alone.
  Bytes header_alone = WithFirstEntryOf(8, 0);
  header_alone[entry + 6] = 0x02;

  const struct {
    const char* name;
    Bytes file;
    ErrorCode code;
    const char* says;
  } cases[] = {
      {"garbage in the padding", garbage_in_padding, ErrorCode::kBadPadding, ""},
      {"eight bytes of padding", eight_padding, ErrorCode::kBadPadding, ""},
      {"not PKCS#7", wrong_type, ErrorCode::kNotAuthenticode, ""},
      {"indefinite DER length", bad_der, ErrorCode::kBadDer, ""},
      {"non-minimal DER length", MakePe(testing::MakeSignatureWithLongFormLength(256)),
       ErrorCode::kBadDer, ""},
      {"entry longer than the table", entry_too_long, ErrorCode::kInconsistentHeaders,
       "does not fit the table"},
      {"entry a byte longer than the table", entry_a_byte_too_long, ErrorCode::kInconsistentHeaders,
       "does not fit the table"},
      {"entry length short of the table's end", short_entry_length, ErrorCode::kInconsistentHeaders,
       "does not reach"},
      {"last entry four bytes past a multiple of 8", unpadded, ErrorCode::kInconsistentHeaders,
       "does not reach"},
      {"an entry of its header alone", header_alone, ErrorCode::kBadDer, ""},
      {"seven bytes after the last whole entry", WithFirstEntryOf(8, 7),
       ErrorCode::kInconsistentHeaders, "truncated entry"},
      {"stamp appended after the table", appended, ErrorCode::kTableNotAtEnd,
       "sign the file again, then stamp it"},
      {"wrong checksum", MakePe(MakeSignature(256), 0x12345), ErrorCode::kWrongChecksum,
       "the file is damaged"},
      {"unknown optional header magic", bad_magic, ErrorCode::kInconsistentHeaders, ""},
  };
  for (const auto& c : cases) {
    Plan plan;
    const Status set = PlanSet(Parse(c.file), "ab", &plan);
    EXPECT_EQ(set.code(), c.code) << c.name << ": " << set.message();
    EXPECT_NE(set.message().find(c.says), std::string::npos) << c.name << ": " << set.message();
    EXPECT_EQ(PlanClear(Parse(c.file), &plan).code(), c.code) << c.name;
  }
}

// A file of `size` bytes that are zero but for the stretches in `regions`.
class SparseSource final : public ByteSource {
 public:
  SparseSource(uint64_t size, std::vector<std::pair<uint64_t, Bytes>> regions)
      : size_(size), regions_(std::move(regions)) {}
  uint64_t Size() const override { return size_; }
  Status ReadAt(uint64_t offset, void* data, size_t length) const override {
    auto* out = static_cast<uint8_t*>(data);
    // The zeros come first and the stretches are laid over them, byte by byte where they overlap
    // the read: a stretch at 0x1000 read from 0x1004 begins with its fifth byte. The range is not
    // compared with Size(), so keeping within it is up to the caller.
    std::fill_n(out, length, 0);
    for (const auto& [start, bytes] : regions_) {
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (start + i >= offset && start + i < offset + length) out[start + i - offset] = bytes[i];
      }
    }
    return {};
  }

 private:
  uint64_t size_;
  std::vector<std::pair<uint64_t, Bytes>> regions_;
};

// A table of nearly 4 GiB whose last entry, stamped, would push its size
// past what the 32-bit size field holds.
TEST(SignedPlan, ATableThatWouldPassFourGibibytesIsRefused) {
  // 64 bits wide, so that the sum giving the file's size does not wrap: it is 0x100000FF8.
  const uint64_t table = 0x1000;
  // With the last entry this makes 0xFFFFFFF8, the largest multiple of 8 that fits 32 bits.
  // Growing by a single block of 8 would already reach 2^32.
  const uint32_t first_entry = 0xFFFFFE00;
  const uint32_t last_entry = 0x1F8;
  Bytes signature;
  // Lengthens the digest until the 8-byte header and the signature, rounded up to 8, take exactly
  // 0x1F8 = 504 bytes.
  for (size_t digest = 0; (8 + signature.size() + 7) / 8 * 8 != last_entry; ++digest) {
    signature = MakeSignature(digest);
  }
  Bytes entry = MakePe(signature);
  entry.erase(entry.begin(), entry.begin() + kImageLength);  // the WIN_CERTIFICATE alone
  Bytes headers = MakePe({});
  testing::PutLe32(headers, kPe32CertificateEntryOffset, table);
  testing::PutLe32(headers, kPe32CertificateEntryOffset + 4, first_entry + last_entry);
  // Eight bytes are enough for the huge first entry: the walk to the last one needs its length,
  // and its body reads as zeros.
  Bytes first_header(8, 0);
  testing::PutLe32(first_header, 0, first_entry);
  const SparseSource source(table + first_entry + last_entry,
                            {{0, headers}, {table, first_header}, {table + first_entry, entry}});
  ParsedFile parsed;
  ASSERT_TRUE(ParseFile(source, &parsed).ok());
  // The file has to be sound before the edit, so that the refusal below comes from the growth and
  // not from the headers.
  ASSERT_TRUE(parsed.certificate && parsed.certificate->problem.ok())
      << parsed.certificate->problem.message();
  Plan plan;
  const Status status = PlanSet(parsed, "AB", &plan);
  EXPECT_EQ(status.code(), ErrorCode::kInconsistentHeaders) << status.message();
}

// The largest certificate read is 64 MiB; a larger one is a damaged file.
TEST(SignedPlan, ACertificateOfAtMost64MibIsRead) {
  constexpr uint32_t kLargest = 64 << 20;
  for (const uint32_t length : {kLargest, kLargest + 1}) {
    Bytes headers = MakePe({});
    testing::PutLe32(headers, kPe32CertificateEntryOffset, kImageLength);
    testing::PutLe32(headers, kPe32CertificateEntryOffset + 4, length);
    Bytes header(8, 0);
    testing::PutLe32(header, 0, length);
    header[5] = 0x02;  // revision 2.0, PKCS#7
    header[6] = 0x02;
    // The file, the directory entry and the certificate's header all follow `length`, so they
    // agree in both rounds and the limit alone tells them apart.
    const SparseSource source(kImageLength + length, {{0, headers}, {kImageLength, header}});
    ParsedFile parsed;
    ASSERT_TRUE(ParseFile(source, &parsed).ok());
    ASSERT_TRUE(parsed.certificate);
    const Status& problem = parsed.certificate->problem;
    if (length == kLargest) {
      // Read, and no signature found in its zeros.
      EXPECT_EQ(problem.code(), ErrorCode::kBadDer) << problem.message();
    } else {
      EXPECT_NE(problem.message().find("over 64 MiB"), std::string::npos) << problem.message();
    }
  }
}

// Up to the result's end, and not a byte past it.
TEST(ReadResult, ReadsUpToTheEndOfTheResultAndNotPast) {
  const Bytes original = AsBytes("setup body");
  Plan plan;
  ASSERT_TRUE(PlanSet(Parse(original), "R-1", &plan).ok());
  // Ten bytes of body and the seven of "R-13aff" make 17. A read of nothing at 17 is allowed,
  // while at 18 it fails although it asks for no bytes.
  const uint64_t end = plan.new_size;
  const struct {
    uint64_t offset;
    size_t length;
    bool read;
  } cases[] = {
      {0, static_cast<size_t>(end), true},
      {0, static_cast<size_t>(end) + 1, false},
      {end - 1, 1, true},
      {end - 1, 2, false},
      {end, 0, true},
      {end + 1, 0, false},
  };
  for (const auto& c : cases) {
    // The extra byte shows whether a read writes past the length it was given, also when that
    // length is 0 or the read fails.
    Bytes out(c.length + 1, 0xEE);
    const Status status =
        ReadResult(MemoryByteSource(original), plan, c.offset, out.data(), c.length);
    EXPECT_EQ(status.ok(), c.read) << c.offset << "+" << c.length;
    EXPECT_EQ(out.back(), 0xEE) << c.offset << "+" << c.length;
  }
}

TEST(MemoryByteSource, ReadsUpToItsEndAndNotPast) {
  const Bytes bytes = AsBytes("0123456789");
  // The same bounds as for ReadResult: an empty read at the end, 10, succeeds and one at 11 fails.
  const struct {
    uint64_t offset;
    size_t length;
    bool read;
  } cases[] = {
      {0, 10, true}, {0, 11, false}, {9, 1, true}, {9, 2, false}, {10, 0, true}, {11, 0, false},
  };
  for (const auto& c : cases) {
    Bytes out(c.length, 0);
    EXPECT_EQ(MemoryByteSource(bytes).ReadAt(c.offset, out.data(), c.length).ok(), c.read)
        << c.offset << "+" << c.length;
  }
}

TEST(Pieces, CoverTheResultAndPointAtTheOriginalWhereItIsUnchanged) {
  const Bytes original = SignedPe(MakeOtherAttribute(300));
  Plan plan;
  ASSERT_TRUE(PlanSet(Parse(original), "PIECE-1", &plan).ok());
  // Serves as the reference, so the pieces are checked against what ReadResult gives.
  const Bytes result = ResultOf(original, plan);
  // Whole, within a patch, across patches, past the end, and from and to
  // where a piece starts: no piece is empty.
  for (const auto& [begin, end] : {std::pair<uint64_t, uint64_t>{0, plan.new_size},
                                   {kChecksumOffset + 2, kChecksumOffset + 3},
                                   {100, kImageLength + 20},
                                   {plan.new_size - 5, plan.new_size + 100},
                                   {kChecksumOffset, kChecksumOffset + 4},
                                   {100, kChecksumOffset}}) {
    uint64_t at = begin;
    for (const Piece& piece : PiecesOf(plan, begin, end)) {
      // The pieces have to come in order, without a gap or an overlap.
      ASSERT_EQ(piece.offset, at);
      EXPECT_GT(piece.length, 0u);
      // A piece's offset counts in the result. It can index the original too, because bytes that
      // are kept stay where they were.
      const uint8_t* bytes = piece.from_original() ? original.data() + piece.offset : piece.bytes;
      EXPECT_TRUE(std::equal(bytes, bytes + piece.length,
                             result.begin() + static_cast<long>(piece.offset)));
      at += piece.length;
    }
    // An end past the result is cut to its size: the range that runs to new_size + 100 yields the
    // last five bytes.
    EXPECT_EQ(at, std::min(end, plan.new_size));
  }
}

TEST(PeChecksum, MatchesKnownAnswersAndCombinesAcrossOddOffsets) {
  internal::PeChecksum small;
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  small.Add(0, bytes, sizeof bytes);
  // Low byte first, with the fifth byte alone as a word: 0x0609, and with the length 0x060E.
  EXPECT_EQ(small.Finish(5), 0x0201u + 0x0403u + 0x0005u + 5u);
  // 0xFFFF + 0xFFFF = 0x1FFFE, the carry folded back: 0xFFFF; plus the length.
  internal::PeChecksum carries;
  const uint8_t ones[] = {0xFF, 0xFF, 0xFF, 0xFF};
  carries.Add(0, ones, sizeof ones);
  EXPECT_EQ(carries.Finish(4), 0xFFFFu + 4u);

  Bytes file(1001);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 37 + 11);
  internal::PeChecksum whole;
  whole.Add(0, file.data(), file.size());
  internal::PeChecksum parts;
  // After an odd cut the second part begins with the high byte of a word, so its bytes must be
  // weighted by their offset in the file. A cut at 0 leaves the head empty, 334 is the even
  // neighbour of 333, and 999 leaves two bytes.
  for (const size_t cut : {size_t{0}, size_t{333}, size_t{334}, size_t{999}}) {
    internal::PeChecksum head;
    internal::PeChecksum rest;
    head.Add(0, file.data(), cut);
    rest.Add(cut, file.data() + cut, file.size() - cut);
    head.Add(rest);
    EXPECT_EQ(head.Finish(file.size()), whole.Finish(file.size())) << cut;
  }
  Bytes with_field = file;
  // PeChecksum sums whatever it is given, so the field is zeroed by hand here; ChecksumOf skips it
  // by itself.
  for (size_t i = 0; i < 4; ++i) with_field[kChecksumOffset + i] = 0;
  whole = internal::PeChecksum();
  whole.Add(0, with_field.data(), with_field.size());
  EXPECT_EQ(whole.Finish(file.size()), ChecksumOf(file));
}

TEST(ReadStamp, ReadsTheIdAsTheWindowsLibraryDoes) {
  // Reading is looser than planning: "our staff" is plain content to PlanSet but a stamp here, and
  // the marker's case does not matter. In the text-mode rows the dropped carriage return leaves
  // room for the digit, so "a\r\nb" and its 4 give "a\nb4", and 0x1A ends the ID after "ab".
  const struct {
    std::string file;
    bool stamped;
    std::string id;
  } cases[] = {
      {"bodyab2aff", true, "ab"},
      {"our staff", true, ""},  // a stamp to the library, with an empty ID
      {"5AFF", true, ""},
      {std::string("x\0y", 3) + "3aff", true, "x"},
      {"body", false, ""},
      // As the Windows DLL's text-mode read gives it, on any system.
      {"bodya\r\nb4aff", true, "a\nb4"},
      {"bodyab\x1A"
       "cd5aff",
       true, "ab"},
  };
  for (const auto& c : cases) {
    const Bytes file = AsBytes(c.file);
    StampReading reading;
    ASSERT_TRUE(ReadStamp(MemoryByteSource(file), &reading).ok());
    EXPECT_EQ(reading.stamped, c.stamped) << c.file;
    EXPECT_EQ(reading.id, c.id) << c.file;
    EXPECT_FALSE(reading.signed_file);
  }
}

TEST(ReadStamp, CallsEverySignedFileSigned) {
  Bytes appended = MakePe(MakeSignature(256));
  appended.insert(appended.end(), {'a', 'b', '2', 'a', 'f', 'f'});
  // PlanSet refuses the second file for the bytes after its table and the third for its checksum,
  // since 7 is less than the file's length alone. Reading changes nothing, so both still count as
  // signed.
  for (const Bytes& file : {MakePe(MakeSignature(256)), appended, MakePe(MakeSignature(256), 7)}) {
    StampReading reading;
    ASSERT_TRUE(ReadStamp(MemoryByteSource(file), &reading).ok());
    EXPECT_TRUE(reading.signed_file);
  }
}

TEST(OrderUrl, EndsInTheIdEncodedAsThePageWritesIt) {
  // The ID goes out byte by byte: the space becomes %20 and not a plus sign, the & cannot begin
  // another parameter, and the single byte 0xE9 becomes %E9. Only the scheme and the tail are
  // compared, so the middle of the address may change.
  const std::string url = OrderUrl("a b'&%\xE9");
  EXPECT_EQ(url.substr(0, 8), "https://");
  EXPECT_EQ(url.substr(url.find("&affiliate=")), "&affiliate=a%20b%27%26%25%E9");
}

}  // namespace
}  // namespace affiliate::stamping
