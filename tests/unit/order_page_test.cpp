/*
 * Checks how an affiliate ID ends up in the two output files: raw in the ID file, percent-encoded
 * in the order page. Encode drives the encoder alone, while the page and ID-file tests build an ID
 * with IdOf, write into a ScratchDir and read the bytes back. The last tests run both writers over
 * longer earlier content and against a path whose directory does not exist.
 */
#include "affiliate/output/order_page.h"

#include <gtest/gtest.h>

#include <string>

#include "affiliate/output/build_settings.h"
#include "affiliate/output/id_file.h"
#include "affiliate/output/query_encoding.h"
#include "tests/support/expected_output.h"
#include "tests/support/test_files.h"

namespace affiliate::output {
namespace {

using testing::ExpectedOrderPage;
using testing::ReadBytes;
using testing::ScratchDir;

// The value-initialised id starts out as zero bytes and string::copy adds no terminator, so a
// short ID is ended by the zeros already there. Input longer than kMaxIdLength is cut without
// notice.
AffiliateId IdOf(const std::string& bytes) {
  AffiliateId id{};
  bytes.copy(id.bytes, stamp::kMaxIdLength);
  return id;
}

std::string Encode(const std::string& bytes) {
  char out[kEncodedIdCapacity];
  // Comparing with strlen shows that the encoder ends its output with a zero byte and that the
  // returned length leaves that byte out.
  const size_t length = PercentEncodeId(bytes.data(), bytes.size(), out);
  EXPECT_EQ(length, strlen(out));
  return out;
}

TEST(QueryEncoding, EncodesAsAQueryValue) {
  // The last row is the widest: nine quotes at three characters each give 27, while the nine
  // digits above it pass through unchanged.
  const struct {
    std::string id;
    std::string encoded;
  } cases[] = {
      {"Ab12cd3", "Ab12cd3"},
      {"", ""},
      {"-._~", "-._~"},
      {"a b", "a%20b"},
      {"it's", "it%27s"},
      {"\"<>&#%+", "%22%3C%3E%26%23%25%2B"},
      {"/?=;:@", "%2F%3F%3D%3B%3A%40"},
      {"\x80\xff\x1f", "%80%FF%1F"},
      {"999999999", "999999999"},
      {"'''''''''", "%27%27%27%27%27%27%27%27%27"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.id), c.encoded) << "ID " << c.id;
}

// Every byte comes back from a decoder unchanged and leaves nothing in the
// page that could end the attribute, the tag or the query value.
TEST(QueryEncoding, EveryByteRoundTripsAndStaysInert) {
  // Starts at 1 because an ID ends at its first zero byte. Where char is signed, values from 128
  // up become negative here, which must not disturb the hex digits.
  for (int value = 1; value < 256; ++value) {
    const std::string byte(1, static_cast<char>(value));
    const std::string encoded = Encode(byte);
    EXPECT_EQ(testing::PercentDecode(encoded), byte) << "byte " << value;
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789-._~%"),
              std::string::npos)
        << "byte " << value;
  }
}

TEST(OrderPage, HasTheFivePiecesByteForByte) {
  ScratchDir dir;
  const std::string path = dir.File(kOrderPageFileName);
  WriteOrderPage(path.c_str(), IdOf("Ab12cd3"));
  const auto page = ReadBytes(path);
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, ExpectedOrderPage("Ab12cd3"));
  // The size is summed without ExpectedOrderPage, so a wrong length shared by the writer and that
  // helper still fails. Host and item code are measured because they are build settings.
  EXPECT_EQ(page->size(),
            13 + 93 + strlen(AFFILIATE_RESELLER_HOST) + strlen(AFFILIATE_ITEM_CODE) + 7 + 18 + 27);
}

TEST(OrderPage, EmptyIdEndsTheUrlAtTheKey) {
  ScratchDir dir;
  const std::string path = dir.File(kOrderPageFileName);
  WriteOrderPage(path.c_str(), IdOf(""));
  const auto page = ReadBytes(path);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("&affiliate='><title></title>\n"), std::string::npos);
  EXPECT_EQ(*page, ExpectedOrderPage(""));
}

TEST(OrderPage, QuotesAndSpacesKeepTheMarkupIntact) {
  ScratchDir dir;
  const std::string path = dir.File(kOrderPageFileName);
  WriteOrderPage(path.c_str(), IdOf("a' b\"<"));
  EXPECT_EQ(ReadBytes(path), ExpectedOrderPage("a%27%20b%22%3C"));
}

TEST(IdFile, HoldsExactlyTheIdBytes) {
  ScratchDir dir;
  const std::string path = dir.File(kIdFileName);
  // The same path serves each round, so the empty ID must leave a file behind and also clear the
  // six bytes of the ID before it.
  for (const std::string id : {"Ab12cd3", "a' b\"<", "", "\x80\xff"}) {
    WriteIdFile(path.c_str(), IdOf(id));
    EXPECT_EQ(ReadBytes(path), id);
  }
}

TEST(Writers, ReplaceLongerEarlierContentCompletely) {
  ScratchDir dir;
  const std::string id_path = dir.File(kIdFileName);
  const std::string page_path = dir.File(kOrderPageFileName);
  WriteIdFile(id_path.c_str(), IdOf("123456789"));
  // Nine percent signs encode to 27 characters (%25 each), so the second page is 25 bytes shorter
  // and a tail left over from the first would show.
  WriteOrderPage(page_path.c_str(), IdOf("%%%%%%%%%"));
  WriteIdFile(id_path.c_str(), IdOf("ab"));
  WriteOrderPage(page_path.c_str(), IdOf("ab"));
  EXPECT_EQ(ReadBytes(id_path), "ab");
  EXPECT_EQ(ReadBytes(page_path), ExpectedOrderPage("ab"));
}

TEST(Writers, AFileThatCannotBeCreatedIsSkipped) {
  ScratchDir dir;
  // The parent directory is never made, so the file cannot be created; both writers must still
  // return normally.
  const std::string path = dir.File("missing-dir/" + std::string(kIdFileName));
  WriteIdFile(path.c_str(), IdOf("ab"));
  WriteOrderPage(path.c_str(), IdOf("ab"));
  EXPECT_FALSE(testing::Exists(path));
}

}  // namespace
}  // namespace affiliate::output
