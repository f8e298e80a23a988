#include "stamping/planning/src/signature_stamp.h"

#include <gtest/gtest.h>

#include <string>

#include "stamping/planning/src/der.h"
#include "tests/support/signed_pe_builder.h"

namespace affiliate::stamping::internal {
namespace {

using testing::MakeOtherAttribute;
using testing::MakeSignature;

const Bytes kStamp = {'A', 'b', '1', '3', 'a', 'f', 'f'};

bool EndsWith(const Bytes& bytes, const Bytes& tail) {
  return bytes.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<long>(tail.size()));
}

// Every enclosing length is re-encoded: the outer element spans the whole.
void ExpectWholeDer(const Bytes& pkcs7) {
  der::Element outer;
  ASSERT_TRUE(der::ReadElement(pkcs7, 0, pkcs7.size(), &outer));
  EXPECT_EQ(outer.end(), pkcs7.size());
}

// Every bound of the DER reader, at it and one past it: the two header
// bytes, the length octets (at most four, all within the limit, minimal),
// and the content within the limit, which is never past the data.
TEST(Der, ReadsAnElementOnlyWhenItFitsItsLimit) {
  const auto with_content = [](Bytes header, size_t content) {
    header.resize(header.size() + content, 0xCC);
    return header;
  };
  const struct {
    const char* name;
    Bytes data;
    size_t offset;
    size_t limit;
    bool read;
    size_t content_length;
  } cases[] = {
      {"an empty element", {0x04, 0x00}, 0, 2, true, 0},
      {"one byte of a header", {0x04, 0x00}, 0, 1, false, 0},
      {"a header at the limit", {0xFF, 0x04, 0x00}, 1, 3, true, 0},
      {"a header past the limit", {0xFF, 0x04, 0x00}, 1, 2, false, 0},
      {"an offset at the limit", {0x04, 0x00}, 2, 2, false, 0},
      {"content up to the limit", with_content({0x04, 0x03}, 3), 0, 5, true, 3},
      {"content a byte past the limit", with_content({0x04, 0x03}, 3), 0, 4, false, 0},
      {"content a byte past the data", with_content({0x04, 0x03}, 2), 0, SIZE_MAX, false, 0},
      {"the longest short length", with_content({0x04, 0x7F}, 0x7F), 0, SIZE_MAX, true, 0x7F},
      {"a long form for a short length", with_content({0x04, 0x81, 0x7F}, 0x7F), 0, SIZE_MAX, false,
       0},
      {"the shortest long form", with_content({0x04, 0x81, 0x80}, 0x80), 0, SIZE_MAX, true, 0x80},
      {"a long form with a leading zero", with_content({0x04, 0x82, 0x00, 0x80}, 0x80), 0, SIZE_MAX,
       false, 0},
      {"length octets cut by the limit", with_content({0x04, 0x82, 0x01, 0x00}, 0x100), 0, 3, false,
       0},
      {"length octets cut by the data", {0x04, 0x82, 0x01}, 0, SIZE_MAX, false, 0},
      {"four length octets", with_content({0x04, 0x84, 0x01, 0x00, 0x00, 0x00}, 0x1000000), 0,
       SIZE_MAX, true, 0x1000000},
      // Five would not fit a 32-bit size: 2^32 + 0x80 would read as 0x80.
      {"five length octets", with_content({0x04, 0x85, 0x01, 0x00, 0x00, 0x00, 0x80}, 0x80), 0,
       SIZE_MAX, false, 0},
      {"an indefinite length", with_content({0x30, 0x80}, 2), 0, SIZE_MAX, false, 0},
      {"a tag of more than one byte", {0x1F, 0x01, 0x00}, 0, 3, false, 0},
  };
  for (const auto& c : cases) {
    der::Element element;
    ASSERT_EQ(der::ReadElement(c.data, c.offset, c.limit, &element), c.read) << c.name;
    if (c.read) {
      EXPECT_EQ(element.content_length, c.content_length) << c.name;
    }
  }
}

// Children fill their parent exactly: the last one may end at its end, and
// one that runs a byte past it is refused.
TEST(Der, ReadsChildrenThatFillTheirParent) {
  const Bytes exact = testing::DerElement(0x30, {0x04, 0x01, 0xAA, 0x04, 0x00});
  Bytes past = exact;
  past[1] = 4;  // the parent ends a byte into its second child
  past.resize(6);
  std::vector<der::Element> children;
  der::Element parent;
  ASSERT_TRUE(der::ReadElement(exact, 0, exact.size(), &parent));
  ASSERT_TRUE(der::ReadChildren(exact, parent, &children));
  EXPECT_EQ(children.size(), 2u);
  EXPECT_EQ(children.back().end(), parent.end());
  ASSERT_TRUE(der::ReadElement(past, 0, past.size(), &parent));
  EXPECT_FALSE(der::ReadChildren(past, parent, &children));
}

// The header's length octets as the reader wants them: minimal, and the
// short form up to 0x7F.
TEST(Der, EncodesMinimalHeaders) {
  EXPECT_EQ(der::EncodeHeader(0x04, 0x7F), (Bytes{0x04, 0x7F}));
  EXPECT_EQ(der::EncodeHeader(0x04, 0x80), (Bytes{0x04, 0x81, 0x80}));
  EXPECT_EQ(der::EncodeHeader(0x04, 0x100), (Bytes{0x04, 0x82, 0x01, 0x00}));
}

// Digest lengths that move the SignerInfo and the outer elements across the
// one-, two- and three-octet length forms.
TEST(SignatureStamp, StampsAndClearsBackAcrossLengthForms) {
  for (size_t digest = 0; digest < 400; digest += 7) {
    for (const Bytes& other : {Bytes{}, MakeOtherAttribute(digest + 300)}) {
      const Bytes original = MakeSignature(digest, other);
      Bytes stamped;
      Bytes replaced;
      ASSERT_TRUE(StampSignature(original, kStamp, &stamped, &replaced).ok()) << digest;
      EXPECT_TRUE(replaced.empty());
      EXPECT_EQ(stamped.size() % 8, 0u) << digest;
      EXPECT_TRUE(EndsWith(stamped, kStamp)) << digest;
      ExpectWholeDer(stamped);

      Bytes cleared;
      Bytes removed;
      ASSERT_TRUE(ClearSignature(stamped, &cleared, &removed).ok());
      EXPECT_EQ(removed, kStamp);
      EXPECT_EQ(cleared, original) << digest;
    }
  }
}

// Five fields make a SignerInfo; authenticated attributes are optional.
TEST(SignatureStamp, StampsASignerInfoWithoutAuthenticatedAttributes) {
  const Bytes original = testing::MakeSignatureWithSignerFields(5);
  Bytes stamped;
  Bytes replaced;
  ASSERT_TRUE(StampSignature(original, kStamp, &stamped, &replaced).ok());
  EXPECT_TRUE(EndsWith(stamped, kStamp));
  Bytes cleared;
  ASSERT_TRUE(ClearSignature(stamped, &cleared, &replaced).ok());
  EXPECT_EQ(cleared, original);
}

TEST(SignatureStamp, ReplacesAnEarlierStampInsteadOfStackingIt) {
  const Bytes original = MakeSignature(256, MakeOtherAttribute(1500));
  Bytes first;
  Bytes second;
  Bytes replaced;
  ASSERT_TRUE(StampSignature(original, kStamp, &first, &replaced).ok());
  const Bytes shorter = {'0', 'a', 'f', 'f'};
  ASSERT_TRUE(StampSignature(first, shorter, &second, &replaced).ok());
  EXPECT_EQ(replaced, kStamp);
  EXPECT_TRUE(EndsWith(second, shorter));
  Bytes cleared;
  ASSERT_TRUE(ClearSignature(second, &cleared, &replaced).ok());
  EXPECT_EQ(cleared, original);
}

TEST(SignatureStamp, KeepsOtherUnauthenticatedAttributes) {
  const Bytes timestamp = MakeOtherAttribute(1200);
  const Bytes original = MakeSignature(256, timestamp);
  Bytes stamped;
  Bytes replaced;
  ASSERT_TRUE(StampSignature(original, kStamp, &stamped, &replaced).ok());
  EXPECT_NE(std::search(stamped.begin(), stamped.end(), timestamp.begin(), timestamp.end()),
            stamped.end());
}

TEST(SignatureStamp, ClearingAnUnstampedSignatureChangesNothing) {
  const Bytes original = MakeSignature(256, MakeOtherAttribute(100));
  Bytes cleared;
  Bytes removed;
  ASSERT_TRUE(ClearSignature(original, &cleared, &removed).ok());
  EXPECT_TRUE(removed.empty());
  EXPECT_EQ(cleared, original);
}

// Another tool's attribute under the same OID is not a stamp: clearing
// keeps it, and stamping adds ours after it.
TEST(SignatureStamp, KeepsAForeignAttributeWithTheStampsOid) {
  const Bytes stamp_like_octets = {0, 0, 'x', '1', 'a', 'f', 'f'};
  const Bytes not_zero_padded = {'y', 'x', '1', 'a', 'f', 'f'};
  for (const Bytes& foreign : {testing::MakeBlobAttribute(0x0C, {'v', 'e', 'n', 'd', 'o', 'r'}),
                               testing::MakeBlobAttribute(0x04, stamp_like_octets),
                               testing::MakeBlobAttribute(0x0C, not_zero_padded)}) {
    const Bytes original = MakeSignature(256, foreign);
    Bytes cleared;
    Bytes removed;
    ASSERT_TRUE(ClearSignature(original, &cleared, &removed).ok());
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(cleared, original);

    Bytes stamped;
    ASSERT_TRUE(StampSignature(original, kStamp, &stamped, &removed).ok());
    EXPECT_TRUE(removed.empty());
    EXPECT_NE(std::search(stamped.begin(), stamped.end(), foreign.begin(), foreign.end()),
              stamped.end());
    ASSERT_TRUE(ClearSignature(stamped, &cleared, &removed).ok());
    EXPECT_EQ(removed, kStamp);
    EXPECT_EQ(cleared, original);
  }
}

// Re-encoding would shorten the length, and clear could not give the
// signature back: refused for that reason alone.
TEST(SignatureStamp, RefusesANonMinimalLengthInAnOtherwiseGoodSignature) {
  Bytes out;
  Bytes replaced;
  ASSERT_TRUE(StampSignature(MakeSignature(256), kStamp, &out, &replaced).ok());
  const Status status =
      StampSignature(testing::MakeSignatureWithLongFormLength(256), kStamp, &out, &replaced);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.code(), ErrorCode::kBadDer);
}

TEST(SignatureStamp, RefusesWhatIsNotDerSignedData) {
  const Bytes good = MakeSignature(256);
  Bytes indefinite = good;
  indefinite[1] = 0x80;
  Bytes non_minimal = testing::DerElement(0x30, {0x02, 0x01, 0x01});
  non_minimal.insert(non_minimal.begin() + 1, 0x81);  // 0x81 0x03: long form for a short length
  Bytes wrong_type = good;
  // 30 82 LL LL, 06 09, then the signedData OID: its last byte is at 14.
  ASSERT_EQ(wrong_type[14], 0x02);
  wrong_type[14] = 0x01;  // plain data
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes trailing = good;
  trailing.push_back(0);
  der::Element content_info;
  ASSERT_TRUE(der::ReadElement(good, 0, good.size(), &content_info));
  Bytes parts(good.begin() + static_cast<long>(content_info.content_offset()), good.end());
  parts.insert(parts.end(), {0x05, 0x00});
  const Bytes with_third_part = testing::DerElement(0x30, parts);

  const struct {
    const char* name;
    Bytes pkcs7;
  } cases[] = {
      {"empty", {}},
      {"indefinite length", indefinite},
      {"non-minimal length", non_minimal},
      {"not signedData", wrong_type},
      {"truncated", truncated},
      {"trailing byte", trailing},
      {"not a sequence", testing::DerElement(0x04, {1, 2, 3})},
      {"empty unauthenticated attributes", MakeSignature(256, {}, true)},
      {"a SignerInfo of four fields", testing::MakeSignatureWithSignerFields(4)},
      {"a ContentInfo of three parts", with_third_part},
  };
  for (const auto& c : cases) {
    Bytes out;
    Bytes replaced;
    const Status stamped = StampSignature(c.pkcs7, kStamp, &out, &replaced);
    EXPECT_FALSE(stamped.ok()) << c.name;
    EXPECT_EQ(stamped.code(), ErrorCode::kBadDer) << c.name;
    EXPECT_FALSE(ClearSignature(c.pkcs7, &out, &replaced).ok()) << c.name;
  }
}

}  // namespace
}  // namespace affiliate::stamping::internal
