// The server's reading of requests: ranges, conditional fields, dates and
// targets, each against the RFC's own examples and the cases that matter.
#include <gtest/gtest.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/serializer.hpp>
#include <string>
#include <vector>

#include "serving/byte_range.h"
#include "serving/download_answer.h"
#include "serving/http_date.h"
#include "serving/preconditions.h"
#include "serving/request_target.h"
#include "tools/affiliate-serve/http/response_head.h"

namespace affiliate::serve {
namespace {

// Checks request parsing and answer building piece by piece, mostly with tables of inputs and
// expected results. ParseTarget and ParseRange are tested on bare text, AnswerDownload on
// conditions and ranges together, and DownloadHead with SerializeHead on the bytes finally
// written. Times are counted from this constant instead of the clock, so each run sees the same
// dates. The DownloadAnswerTest fixture holds the facts of one file, against which its tests vary
// the conditions.
constexpr int64_t kNow = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

TEST(ByteRange, SingleRangesSuffixesAndWhatIsIgnored) {
  // The header names its last byte, but end is one past it: "bytes=0-499" gives 0 to 500. A suffix
  // counts from the end, so "bytes=-200" of 1000 bytes gives 800 to 1000.
  const struct {
    const char* header;
    RangeKind kind;
    uint64_t begin;
    uint64_t end;
  } cases[] = {
      {"bytes=0-499", RangeKind::kSingle, 0, 500},
      {"bytes=500-", RangeKind::kSingle, 500, 1000},
      {"bytes=-200", RangeKind::kSingle, 800, 1000},
      {"bytes=-5000", RangeKind::kSingle, 0, 1000},       // a suffix longer than the file
      {"bytes=900-5000", RangeKind::kSingle, 900, 1000},  // a last position past the end
      {"BYTES = 0-0", RangeKind::kWhole, 0, 0},           // no space before '='
      {"Bytes=999-999", RangeKind::kSingle, 999, 1000},
      {" bytes=1-2 ", RangeKind::kSingle, 1, 3},
      {"bytes=1000-", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=-0", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=5000-6000, 7000-", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=0-1,5-6", RangeKind::kWhole, 0, 0},  // several: the whole file
      {"bytes=0-1,2000-", RangeKind::kWhole, 0, 0},
      {"bytes=5-1", RangeKind::kWhole, 0, 0},  // invalid: ignored
      {"bytes=a-b", RangeKind::kWhole, 0, 0},
      {"bytes=", RangeKind::kWhole, 0, 0},
      {"items=0-1", RangeKind::kWhole, 0, 0},
      {"bytes=99999999999999999999999-", RangeKind::kUnsatisfiable, 0, 0},
      // The last byte's position at the end, and one past it.
      {"bytes=0-998", RangeKind::kSingle, 0, 999},
      {"bytes=0-999", RangeKind::kSingle, 0, 1000},
      {"bytes=0-1000", RangeKind::kSingle, 0, 1000},
      {"bytes=999-", RangeKind::kSingle, 999, 1000},
      {"bytes=-999", RangeKind::kSingle, 1, 1000},
      {"bytes=-1000", RangeKind::kSingle, 0, 1000},
      {"bytes=-1001", RangeKind::kSingle, 0, 1000},
      // Positions at the largest number, and one past it: no wrapping to 0.
      {"bytes=18446744073709551615-", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=18446744073709551616-", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=0-18446744073709551615", RangeKind::kSingle, 0, 1000},
      {"bytes=0-18446744073709551616", RangeKind::kSingle, 0, 1000},
      {"bytes=-18446744073709551616", RangeKind::kSingle, 0, 1000},
  };
  // Invalid and unsatisfiable differ. "bytes=5-1" makes no sense and is ignored, so the whole file
  // is served, while "bytes=5000-6000, 7000-" is well formed but lies wholly past the end. Numbers
  // too large for 64 bits act as very large ones: wrapped to 0, "bytes=18446744073709551616-"
  // would start at the first byte, and the same number as a suffix would ask for nothing.
  for (const auto& c : cases) {
    const RangeRequest range = ParseRange(c.header, 1000);
    EXPECT_EQ(range.kind, c.kind) << c.header;
    // The other kinds carry no positions to check; the zeros in their rows are only filler.
    if (c.kind == RangeKind::kSingle) {
      EXPECT_EQ(range.begin, c.begin) << c.header;
      EXPECT_EQ(range.end, c.end) << c.header;
    }
  }
}

TEST(HttpDate, WritesThePreferredFormAndReadsAllThree) {
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(kNow), "Tue, 14 Nov 2023 22:13:20 GMT");
  // A leap day in a year divisible by 100 that is still a leap year, because it is divisible by
  // 400 too.
  EXPECT_EQ(FormatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT", kNow), 784111777);
  // This form has a two-digit year, which is why the parser needs the current time: 2094 would be
  // more than 50 years after 2023, so 94 is read as 1994.
  EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT", kNow), 784111777);
  // Here the day is padded with a space to two columns, hence the double blank before the 6.
  EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994", kNow), 784111777);
  EXPECT_EQ(ParseHttpDate(FormatHttpDate(kNow), kNow), kNow);
  // Near misses are refused too: another zone name, text after the date, day 32, an unknown month,
  // and a day of one digit in the form that wants two.
  for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 UTC",
                          "Sun, 06 Nov 1994 08:49:37 GMT trailing", "Sun, 32 Nov 1994 08:49:37 GMT",
                          "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 6 Nov 1994 08:49:37 GMT"}) {
    EXPECT_FALSE(ParseHttpDate(bad, kNow)) << bad;
  }
}

// One file of 1000 bytes, tagged "abc" and last changed an hour before kNow, shared by the tests
// below. Each test changes one condition at a time and looks only at the resulting status.
class DownloadAnswerTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kSize = 1000;
  const int64_t modified_ = kNow - 3600;
  const std::string modified_text_ = FormatHttpDate(kNow - 3600);
  // The hour between the change and kNow matters: it lets the date count as a strong validator,
  // which the If-Range test needs for its 206.
  const Validators validators_{"\"abc\"", kNow - 3600, kNow};

  unsigned Status(const Conditions& conditions, const char* range = nullptr,
                  bool head = false) const {
    // A null range leaves the optional empty, which means that the request has no Range field at
    // all, not an empty one.
    std::optional<std::string_view> range_field;
    if (range != nullptr) range_field = range;
    return AnswerDownload(head, conditions, range_field, validators_, kSize).status;
  }
};

TEST_F(DownloadAnswerTest, EntityTagsDecideBeforeDates) {
  Conditions conditions;
  EXPECT_EQ(Status(conditions), 200u);
  conditions.if_none_match = "\"abc\"";
  EXPECT_EQ(Status(conditions), 304u);
  EXPECT_EQ(Status(conditions, nullptr, true), 304u);
  conditions.if_none_match = "W/\"abc\"";  // the weak comparison
  EXPECT_EQ(Status(conditions), 304u);
  conditions.if_none_match = "\"x\", \"abc\"";
  EXPECT_EQ(Status(conditions), 304u);
  conditions.if_none_match = "*";
  EXPECT_EQ(Status(conditions), 304u);
  // A non-matching If-None-Match makes If-Modified-Since irrelevant.
  conditions.if_none_match = "\"other\"";
  conditions.if_modified_since = modified_text_;
  EXPECT_EQ(Status(conditions), 200u);
  // With the tag condition gone, the same date now decides. The file's own modification time
  // counts as not modified since, so the answer is 304; one second earlier gives 200.
  conditions.if_none_match.reset();
  EXPECT_EQ(Status(conditions), 304u);
  const std::string earlier = FormatHttpDate(modified_ - 1);
  conditions.if_modified_since = earlier;
  EXPECT_EQ(Status(conditions), 200u);
  // A date that cannot be read is treated as if the field were not there, so the file is served.
  conditions.if_modified_since = "not a date";
  EXPECT_EQ(Status(conditions), 200u);
}

TEST_F(DownloadAnswerTest, IfMatchAndIfUnmodifiedSinceFailWith412) {
  Conditions conditions;
  conditions.if_match = "\"abc\"";
  EXPECT_EQ(Status(conditions), 200u);
  conditions.if_match = "W/\"abc\"";  // If-Match compares strongly
  EXPECT_EQ(Status(conditions), 412u);
  conditions.if_match.reset();
  const std::string earlier = FormatHttpDate(modified_ - 1);
  // The file changed one second after this date, so the condition fails. With the exact
  // modification time it holds.
  conditions.if_unmodified_since = earlier;
  EXPECT_EQ(Status(conditions), 412u);
  conditions.if_unmodified_since = modified_text_;
  EXPECT_EQ(Status(conditions), 200u);
  // A matching If-Match decides alone: If-Unmodified-Since is not looked at.
  conditions.if_match = "\"abc\"";
  // This date gave 412 on its own above, so a 200 shows that it was passed over.
  conditions.if_unmodified_since = earlier;
  EXPECT_EQ(Status(conditions), 200u);
  // The other way round: the date alone would pass, but the tag does not match and decides.
  conditions.if_match = "\"other\"";
  conditions.if_unmodified_since = modified_text_;
  EXPECT_EQ(Status(conditions), 412u);
}

TEST_F(DownloadAnswerTest, IfRangeServesTheRangeOnlyForTheSameRepresentation) {
  Conditions conditions;
  EXPECT_EQ(Status(conditions, "bytes=0-9"), 206u);
  EXPECT_EQ(Status(conditions, "bytes=0-9", true), 200u);  // HEAD has no ranges
  // Position 1000 is one past the last byte of a 1000-byte file.
  EXPECT_EQ(Status(conditions, "bytes=1000-"), 416u);
  conditions.if_range = "\"abc\"";
  EXPECT_EQ(Status(conditions, "bytes=0-9"), 206u);
  conditions.if_range = "\"old\"";
  EXPECT_EQ(Status(conditions, "bytes=0-9"), 200u);
  EXPECT_EQ(Status(conditions, "bytes=1000-"), 200u);  // the whole new file, not 416
  // If-Range needs the strong comparison, so a weak tag with the same text does not match and the
  // whole file is sent.
  conditions.if_range = "W/\"abc\"";
  EXPECT_EQ(Status(conditions, "bytes=0-9"), 200u);
  conditions.if_range = modified_text_;
  EXPECT_EQ(Status(conditions, "bytes=0-9"), 206u);
  const std::string later = FormatHttpDate(modified_ + 1);
  conditions.if_range = later;  // a date must match exactly
  EXPECT_EQ(Status(conditions, "bytes=0-9"), 200u);
  // A modification time within the current second is no strong validator.
  const Validators fresh{"\"abc\"", kNow, kNow};
  const std::string now = FormatHttpDate(kNow);
  conditions.if_range = now;
  // Status uses the fixture's validators, so the fresh ones have to be passed to AnswerDownload
  // directly. The date equals the modification time exactly, and only its age of zero seconds
  // rules it out.
  EXPECT_EQ(AnswerDownload(false, conditions, "bytes=0-9", fresh, kSize).status, 200u);
}

TEST(RequestTarget, DecodesProductAndIdOnceAndRoutesTheRest) {
  // The path is split at its slashes before the parts are decoded. So "a%2Fb" stays one ID and
  // becomes "a/b", while a literal ".." is a part of its own and makes the path one part too long.
  // An escaped ".." does come out as the product, a name that IsValidProductName refuses.
  const struct {
    const char* target;
    Route route;
    const char* product;
    const char* id;
  } cases[] = {
      {"/download/setup/R-42", Route::kDownload, "setup", "R-42"},
      {"/download/setup/R%2042%25", Route::kDownload, "setup", "R 42%"},
      {"/download/setup/%252F", Route::kDownload, "setup", "%2F"},  // decoded once only
      {"/download/setup/a%2Fb", Route::kDownload, "setup", "a/b"},
      {"/download/setup/", Route::kDownload, "setup", ""},
      {"/download/setup/R-1?utm=x", Route::kDownload, "setup", "R-1"},
      {"http://example.com/download/setup/R-1", Route::kDownload, "setup", "R-1"},
      {"/download/%2e%2e/R-1", Route::kDownload, "..", "R-1"},
      {"/download/..%2Fetc/R-1", Route::kDownload, "../etc", "R-1"},
      {"/download/../setup/R-1", Route::kNotFound, "", ""},
      {"/download/setup", Route::kNotFound, "", ""},
      {"/download/setup/R-1/more", Route::kNotFound, "", ""},
      {"/download/setup/%zz", Route::kMalformed, "", ""},
      {"/download/setup/%4", Route::kMalformed, "", ""},
      {"/healthz", Route::kHealth, "", ""},
      {"/metrics?x", Route::kMetrics, "", ""},
      {"/", Route::kNotFound, "", ""},
      {"*", Route::kMalformed, "", ""},
      // Bytes that must come escaped, and escapes cut short.
      {"/download/setup/R-1#frag", Route::kMalformed, "", ""},
      {"/download/setup/R\"1", Route::kMalformed, "", ""},
      {"/download/setup/R<1>", Route::kMalformed, "", ""},
      {"/download/setup/R 1", Route::kMalformed, "", ""},
      {"/download/setup/caf\xc3\xa9", Route::kMalformed, "", ""},
      {"/download/setup/R\x7f", Route::kMalformed, "", ""},
      {"/download/setup/R-1?a=b|c", Route::kMalformed, "", ""},
      {"/healthz?x=%zz", Route::kMalformed, "", ""},
      {"/download/setup/%4F", Route::kDownload, "setup", "O"},
      {"/download/setup/%4", Route::kMalformed, "", ""},
      {"/download/setup/%", Route::kMalformed, "", ""},
      {"/download/setup/R-1;v=2!$&'()*+,=:@~", Route::kDownload, "setup", "R-1;v=2!$&'()*+,=:@~"},
      {"http://[::1]:8080/download/setup/R-1", Route::kDownload, "setup", "R-1"},
      {"http://host/download/setup/R[1]", Route::kMalformed, "", ""},
      {"download/setup/R-1", Route::kMalformed, "", ""},
  };
  for (const auto& c : cases) {
    const Target target = ParseTarget(c.target);
    EXPECT_EQ(target.route, c.route) << c.target;
    // Product and ID are compared for each route, so a target that is malformed or not found must
    // leave both empty.
    EXPECT_EQ(target.product, c.product) << c.target;
    EXPECT_EQ(target.id, c.id) << c.target;
  }
  // Kept out of the table because its strings end at the first zero byte: an ID of one zero byte
  // would be read there as empty.
  EXPECT_EQ(ParseTarget("/download/p/%00").id, std::string(1, '\0'));
}

TEST(RequestTarget, AnEscapeCutShortByTheEndIsMalformedWhateverFollowsInMemory) {
  // The view ends inside "%4F": the 'F' after it is no part of the target.
  const std::string_view whole = "/download/setup/%4F";
  // The shortened view ends in "%4", yet the next byte in memory is a valid hex digit. A parser
  // that reads past the view's end would accept the target and decode "O".
  EXPECT_EQ(ParseTarget(whole.substr(0, whole.size() - 1)).route, Route::kMalformed);
  EXPECT_FALSE(IsWellFormedTarget(whole.substr(0, whole.size() - 1)));
  EXPECT_TRUE(IsWellFormedTarget(whole));
  const std::string_view query = "/healthz?q=%4F";  // a query is checked, never decoded
  EXPECT_FALSE(IsWellFormedTarget(query.substr(0, query.size() - 1)));
  // The two bytes taken here are "%4", and the line below takes all of "%4F", which is 0x4F, the
  // letter O.
  EXPECT_EQ(PercentDecode(whole.substr(whole.size() - 3, 2)), std::nullopt);
  EXPECT_EQ(PercentDecode(whole.substr(whole.size() - 3)), "O");
}

TEST(ResponseHead, StatusLinesSayHttp11AndErrorsAreNotToBeCached) {
  const DownloadFacts facts{"\"abc\"", "Tue, 14 Nov 2023 22:13:20 GMT", "public, max-age=60",
                            "setup.exe", 1000};
  ResponseHead whole = DownloadHead({200, 0, 1000}, facts, "Tue, 14 Nov 2023 22:13:20 GMT");
  // The last argument is the request's HTTP version, 10 for 1.0. Such a client expects the
  // connection to close unless told otherwise, so keep-alive has to be written out, though the
  // status line still says HTTP/1.1.
  SetPersistence(whole, true, 10);
  const std::string text = SerializeHead(whole);
  EXPECT_EQ(text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("Cache-Control: public, max-age=60\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Connection: keep-alive\r\n"), std::string::npos) << text;
  ResponseHead not_modified = DownloadHead({304, 0, 0}, facts, "x");
  // A 304 renews what a cache already holds, so it carries the file's own cache rule, unlike the
  // refusals below.
  EXPECT_EQ(not_modified[boost::beast::http::field::cache_control], "public, max-age=60");
  for (const unsigned status : {412u, 416u}) {
    ResponseHead refused = DownloadHead({status, 0, 0}, facts, "x");
    // In HTTP/1.1 connections stay open by default, so here it is the close that has to be said.
    SetPersistence(refused, false, 11);
    EXPECT_EQ(refused[boost::beast::http::field::cache_control], "no-store") << status;
    EXPECT_EQ(refused[boost::beast::http::field::connection], "close") << status;
  }
}

// The head as Beast's own serializer writes it.
std::string SerializedByBeast(ResponseHead& head) {
  boost::beast::http::response_serializer<boost::beast::http::empty_body> serializer{head};
  // Splitting makes the serializer hand out the head apart from the body, so that the loop can
  // stop as soon as the head is done.
  serializer.split(true);
  std::string text;
  boost::beast::error_code error;
  while (!serializer.is_header_done() && !error) {
    serializer.next(error, [&](boost::beast::error_code&, const auto& buffers) {
      text += boost::beast::buffers_to_string(buffers);
      // The serializer moves on only by what is consumed. Without this call next would offer the
      // same bytes again and the loop would not end.
      serializer.consume(boost::asio::buffer_size(buffers));
    });
  }
  return text;
}

TEST(ResponseHead, IsWrittenByteForByteAsBeastsSerializerWritesIt) {
  const DownloadFacts facts{"\"abc\"", "Tue, 14 Nov 2023 22:13:20 GMT", "public, max-age=60",
                            "setup \"1\".exe", 1000};
  const std::string date = "Tue, 14 Nov 2023 22:13:20 GMT";
  // The heads cover a whole file, a part, answers without a file body and basic answers. The
  // quotes in the file name bring escaping into the comparison, and 599 is a status with no
  // standard reason phrase.
  std::vector<ResponseHead> heads = {DownloadHead({200, 0, 1000}, facts, date),
                                     DownloadHead({206, 10, 20}, facts, date),
                                     DownloadHead({304, 0, 0}, facts, date),
                                     DownloadHead({416, 0, 0}, facts, date),
                                     BasicHead(503, date),
                                     BasicHead(599, date)};
  // The indexes follow the list above: 4 is the 503, and below 0 is the 200 and 3 the 416. The
  // rest get no persistence set, so heads with and without it are compared.
  heads[4].set(boost::beast::http::field::retry_after, "5");
  SetPersistence(heads[0], true, 10);
  SetPersistence(heads[3], false, 11);
  for (ResponseHead& head : heads) {
    EXPECT_EQ(SerializeHead(head), SerializedByBeast(head)) << head.result_int();
  }
}

}  // namespace
}  // namespace affiliate::serve
