// The counting rule over real log lines read from real files: which
// responses are downloads, on which UTC day, for how many clients; bad and
// cut lines skipped and named; gzip-rotated logs; the edge's answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tools/affiliate-report/client_address.h"
#include "tools/affiliate-report/formats.h"
#include "tools/affiliate-report/id_text.h"
#include "tools/affiliate-report/line_reader.h"
#include "tools/affiliate-report/reading.h"
#include "tools/affiliate-report/tally.h"

namespace affiliate::report {
namespace {

using testing::ScratchDir;
using testing::WriteBytes;

// A request line as affiliate-serve writes it, with `fields` (",..." JSON)
// after the common ones.
std::string Request(const std::string& time, const std::string& fields) {
  // `fields` is spliced into the middle of the object, so it has to start with a comma and must
  // not end with one. Product, ID and client are the same in every line made here, which is why
  // tests that log several of them still expect a single row unless they split by day.
  return "{\"time\":\"" + time +
         "\",\"log_format\":2,\"client\":\"192.0.2.7:4000\",\"target\":\"/download/setup/R-1\","
         "\"product\":\"setup\",\"id\":\"R-1\"" +
         fields + ",\"duration_ms\":1.500,\"user_agent\":\"curl/7.88.1\"}\n";
}
// For tests in which the day plays no part: noon keeps the time well away from either midnight.
std::string Request(const std::string& fields) {
  return Request("2027-01-02T12:00:00.000Z", fields);
}

// What one run over a log gives. A skipped line shows up in `summary` and leaves `read` true;
// `read` is false, with the reason in `error`, when the log as a whole is refused, as one of a
// newer format is.
struct Counted {
  std::vector<Row> rows;
  Summary summary;
  bool read = false;
  std::string error;
};

// Runs the reader and the tally as one pass over a single file. With `by_day` false the days are
// merged into one row per product and ID. The reader is named "log", so a bad line is reported as
// "log:2" whatever the file's real path is.
Counted CountFile(const std::string& path, const Filter& filter = {}, bool by_day = false) {
  Counted counted;
  Tally tally;
  LineReader reader(open(path.c_str(), O_RDONLY | O_CLOEXEC), "log");
  counted.read = ReadLog(reader, filter, tally, counted.summary, counted.error);
  // Taken whether or not the log was read to its end, so a test can also look at what was counted
  // before a failure.
  counted.rows = tally.Rows(by_day);
  return counted;
}

// The directory object is declared here so that it lives until CountFile has finished with the
// file inside it.
Counted Count(const std::string& log, const Filter& filter = {}, bool by_day = false) {
  const ScratchDir dir;
  WriteBytes(dir.File("access.log"), log);
  return CountFile(dir.File("access.log"), filter, by_day);
}

// A 206 counts when its range ends at size - 1 and all of the range was sent: 600-999 of 1000
// bytes with 400 sent gives 1, while 0-998 gives 0 although 999 bytes went out. A 200 needs the
// whole body. The method must be GET, as a HEAD of the same range sends nothing.
TEST(CountingRule, CountsADownloadOnlyWhenTheFilesLastByteIsSentInFull) {
  const struct {
    const char* what;
    std::string line;
    uint64_t downloads;
    // Bytes are summed for responses that are no download too, such as the 400 of a cut 200 or the
    // 16 of a 404 body.
    uint64_t bytes;
  } cases[] = {
      {"a complete 200", Request(",\"method\":\"GET\",\"status\":200,\"size\":1000,\"bytes\":1000"),
       1, 1000},
      {"a cut 200",
       Request(",\"method\":\"GET\",\"status\":200,\"size\":1000,\"bytes\":400,"
               "\"complete\":false"),
       0, 400},
      {"a HEAD", Request(",\"method\":\"HEAD\",\"status\":200,\"size\":1000,\"bytes\":0"), 0, 0},
      {"a 304", Request(",\"method\":\"GET\",\"status\":304,\"size\":1000,\"bytes\":0"), 0, 0},
      {"a 416", Request(",\"method\":\"GET\",\"status\":416,\"size\":1000,\"bytes\":0"), 0, 0},
      {"a 404", Request(",\"method\":\"GET\",\"status\":404,\"bytes\":16"), 0, 16},
      {"a 206 to the last byte",
       Request(",\"method\":\"GET\",\"status\":206,\"range\":\"600-999\",\"size\":1000,"
               "\"bytes\":400"),
       1, 400},
      {"a 206 of the whole file",
       Request(
           ",\"method\":\"GET\",\"status\":206,\"range\":\"0-999\",\"size\":1000,\"bytes\":1000"),
       1, 1000},
      {"a 206 short of the last byte",
       Request(
           ",\"method\":\"GET\",\"status\":206,\"range\":\"0-998\",\"size\":1000,\"bytes\":999"),
       0, 999},
      {"a cut 206 to the last byte",
       Request(",\"method\":\"GET\",\"status\":206,\"range\":\"600-999\",\"size\":1000,"
               "\"bytes\":100,\"complete\":false"),
       0, 100},
      {"a HEAD of a range",
       Request(",\"method\":\"HEAD\",\"status\":206,\"range\":\"600-999\",\"size\":1000,"
               "\"bytes\":0"),
       0, 0},
  };
  // Each case gets a log of its own, so its row cannot hide behind another's. The row must exist
  // even with zero downloads, and the size is asserted first because the checks below index it.
  for (const auto& c : cases) {
    const Counted counted = Count(c.line);
    ASSERT_EQ(counted.rows.size(), 1U) << c.what;
    EXPECT_EQ(counted.rows[0].downloads, c.downloads) << c.what;
    EXPECT_EQ(counted.rows[0].bytes, c.bytes) << c.what;
    // The 404 line has no size, and that alone must not make it a bad line.
    EXPECT_EQ(counted.summary.bad_lines, 0U) << c.what;
  }
}

// Only the responses that reach byte 999 count, here 300-999 and 750-999, so six requests make two
// downloads. The bytes add up over all six: 300 + 700 for the resumed one and 4 * 250 for the
// segmented one.
TEST(CountingRule, CountsAResumedAndASegmentedDownloadOnce) {
  const std::string range = ",\"method\":\"GET\",\"status\":206,\"size\":1000";
  const std::string log =
      // Resumed: a cut 200, then the rest.
      Request(",\"method\":\"GET\",\"status\":200,\"size\":1000,\"bytes\":300,\"complete\":false") +
      Request(range + ",\"range\":\"300-999\",\"bytes\":700") +
      // Segmented: four ranges, in any order, one of them to the end.
      Request(range + ",\"range\":\"750-999\",\"bytes\":250") +
      Request(range + ",\"range\":\"0-249\",\"bytes\":250") +
      Request(range + ",\"range\":\"500-749\",\"bytes\":250") +
      Request(range + ",\"range\":\"250-499\",\"bytes\":250");
  const Counted counted = Count(log);
  ASSERT_EQ(counted.rows.size(), 1U);
  EXPECT_EQ(counted.rows[0].downloads, 2U);
  EXPECT_EQ(counted.rows[0].clients, 1U);  // one address, whatever its ports
  EXPECT_EQ(counted.rows[0].bytes, 2000U);
}

// Four downloads, a millisecond before and exactly at two midnights, must fall 1, 2 and 1 on the
// three days. A day therefore begins at 00:00:00.000 and includes its last millisecond.
TEST(CountingRule, CountsADownloadOnTheUtcDayItCompletes) {
  const std::string done = ",\"method\":\"GET\",\"status\":200,\"size\":10,\"bytes\":10";
  const std::string log =
      Request("2027-01-01T23:59:59.999Z", done) + Request("2027-01-02T00:00:00.000Z", done) +
      Request("2027-01-02T23:59:59.999Z", done) + Request("2027-01-03T00:00:00.000Z", done);
  const Counted by_day = Count(log, {}, true);
  ASSERT_EQ(by_day.rows.size(), 3U);
  EXPECT_EQ(by_day.rows[0].day, "2027-01-01");
  EXPECT_EQ(by_day.rows[0].downloads, 1U);
  EXPECT_EQ(by_day.rows[1].day, "2027-01-02");
  EXPECT_EQ(by_day.rows[1].downloads, 2U);
  EXPECT_EQ(by_day.rows[2].day, "2027-01-03");

  // Both ends of the filter are inclusive: with the same day as `since` and `until`, that day's
  // two downloads remain and the neighbours on either side are dropped.
  Filter one_day;
  one_day.since = one_day.until = "2027-01-02";
  const Counted filtered = Count(log, one_day);
  ASSERT_EQ(filtered.rows.size(), 1U);
  EXPECT_EQ(filtered.rows[0].downloads, 2U);
}

// Brackets are what tell an IPv6 port from the address. Without them the last group belongs to the
// address, so the 5 in 2001:db8::5 must not be cut off as a port.
TEST(CountingRule, SeesOneClientPerAddressAndTheClientBehindAProxy) {
  const struct {
    const char* logged;
    const char* address;
  } cases[] = {
      {"192.0.2.7:4000", "192.0.2.7"},
      {"[2001:db8::1]:4000", "2001:db8::1"},
      {"203.0.113.5", "203.0.113.5"},  // named by a trusted proxy: no port
      {"2001:db8::5", "2001:db8::5"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientAddress(c.logged), c.address) << c.logged;
}

TEST(LogLines, SkipsGarbageAndCutLinesAndNamesTheFirstFew) {
  const std::string done = ",\"method\":\"GET\",\"status\":200,\"size\":10,\"bytes\":10";
  std::string log = Request(done);
  std::vector<std::string> bad = {
      "not json at all\n",
      "\n",
      "[1,2,3]\n",
      "{\"time\":\"2027-01-02T12:00:00.000Z\",\"client\":\"192.0.2.7:1\",\"method\":\"GET\"}\n",
      "{\"time\":\"yesterday\",\"client\":\"a:1\",\"method\":\"GET\",\"status\":200,\"bytes\":1}\n",
      Request(",\"method\":\"GET\",\"status\":\"200\",\"size\":10,\"bytes\":10"),
      Request(",\"method\":\"GET\",\"status\":200,\"bytes\":10"),  // format 2 without its size
      Request(",\"method\":\"GET\",\"status\":206,\"range\":\"9\",\"size\":10,\"bytes\":1"),
      Request(done).substr(0, 60) + "\n",
  };
  // A line of three mebibytes, far longer than any the server writes.
  bad.push_back(std::string(3 << 20, 'x') + "\n");
  // A good line after each bad one shows that the reader finds the next line again, even after the
  // three-mebibyte one. The good lines are 1, 3, 5 and so on, the bad ones the even lines between
  // them.
  for (const std::string& line : bad) log += line + Request(done);
  log += Request(done).substr(0, 100);  // the last line, cut as it was written
  const Counted counted = Count(log);
  ASSERT_TRUE(counted.read);
  ASSERT_EQ(counted.rows.size(), 1U);
  // The two totals are equal for different reasons: the extra download is the good line the log
  // starts with, the extra bad line is the cut one at its end, which has no newline.
  EXPECT_EQ(counted.rows[0].downloads, bad.size() + 1);
  EXPECT_EQ(counted.summary.bad_lines, bad.size() + 1);
  // The names stop after five while the count above goes on, so a log full of garbage cannot swell
  // the summary.
  EXPECT_EQ(counted.summary.first_bad_lines,
            (std::vector<std::string>{"log:2", "log:4", "log:6", "log:8", "log:10"}));
  EXPECT_TRUE(CountsMayBeLow(counted.summary));
}

// Each notice carries its own count, so two of 7 give 14 and not the latest value. A newer format
// stops the whole log instead of being skipped as a bad line, since its fields may mean something
// else.
TEST(LogLines, SumsDroppedLinesAndRefusesANewerFormat) {
  const std::string dropped =
      "{\"time\":\"2027-01-02T12:00:00.000Z\",\"event\":\"log_lines_dropped\",\"count\":7,"
      "\"note\":\"the log was not read fast enough\"}\n";
  const Counted counted = Count(dropped + dropped);
  EXPECT_EQ(counted.summary.dropped_log_lines, 14U);
  EXPECT_TRUE(CountsMayBeLow(counted.summary));

  // This line also lacks a method, status and bytes. The format has to be judged before the
  // missing fields, or it would pass for an ordinary bad line.
  const Counted newer = Count(
      "{\"time\":\"2027-01-02T12:00:00.000Z\",\"log_format\":3,\"client\":\"192.0.2.7:1\"}\n");
  EXPECT_FALSE(newer.read);
  EXPECT_EQ(newer.error,
            "log:1: log format 3 is newer than this affiliate-report reads (up to 2); "
            "use the affiliate-report of that server");
}

TEST(LogLines, CountsAnOlderLogsRangesAsUnjudgedNotSilently) {
  // Format 1 had no size: a 200 counts, a 206 cannot be judged.
  const std::string old =
      "{\"time\":\"2027-01-02T12:00:00.000Z\",\"client\":\"192.0.2.7:1\",\"method\":\"GET\","
      "\"target\":\"/download/setup/R-1\",\"product\":\"setup\",\"id\":\"R-1\",\"status\":";
  // `old` breaks off after the status key, and each use completes it. Bytes 5-9 were sent in full,
  // but without a size nothing tells whether 9 is the last byte, so the 206 goes to `unjudged` and
  // not to `bad_lines` or the downloads.
  const Counted counted = Count(old + "200,\"bytes\":10,\"duration_ms\":1.0}\n" + old +
                                "206,\"range\":\"5-9\",\"bytes\":5,\"duration_ms\":1.0}\n");
  ASSERT_EQ(counted.rows.size(), 1U);
  EXPECT_EQ(counted.rows[0].downloads, 1U);
  EXPECT_EQ(counted.summary.unjudged, 1U);
  EXPECT_TRUE(CountsMayBeLow(counted.summary));
}

TEST(LogLines, ReadsIdsAsTheirBytes) {
  const std::string done = ",\"method\":\"GET\",\"status\":200,\"size\":10,\"bytes\":10";
  std::string log = Request(done);
  log.replace(log.find("\"id\":\"R-1\""), 10, "\"id\":\"\\u00E9\\u0001,\"");
  const Counted counted = Count(log);
  ASSERT_EQ(counted.rows.size(), 1U);
  EXPECT_EQ(counted.rows[0].id, "\xE9\x01,");
  // Printable ASCII is shown as it is, and an ID with another byte as hex: E9, '-', '1' become
  // e92d31. An ID that itself starts with "hex:" is encoded too, or hex:41 could not be told from
  // the encoded form of "A".
  const struct {
    const char* id;
    const char* text;
  } cases[] = {{"R-1234", "R-1234"},
               {"a,b \"c\"", "a,b \"c\""},
               {"\xE9-1", "hex:e92d31"},
               {"hex:41", "hex:6865783a3431"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(IdText(c.id), c.text) << c.id;
}

TEST(LogFiles, ReadsGzipRotatedLogsMembersAndAll) {
  const std::string done = ",\"method\":\"GET\",\"status\":200,\"size\":10,\"bytes\":10";
  const ScratchDir dir;
  const std::string path = dir.File("access.log.1.gz");
  // Two gzip members one after the other, as `cat a.gz b.gz` makes.
  for (const char* mode : {"wb", "ab"}) {
    gzFile file = gzopen(path.c_str(), mode);
    ASSERT_NE(file, nullptr);
    std::string lines;
    for (int i = 0; i < 5000; ++i) lines += Request(done);
    ASSERT_EQ(gzwrite(file, lines.data(), static_cast<unsigned>(lines.size())),
              static_cast<int>(lines.size()));
    // Closing finishes the member, which has to happen before the next round opens the file to
    // append.
    gzclose(file);
  }
  const Counted counted = CountFile(path);
  ASSERT_EQ(counted.rows.size(), 1U);
  // 5000 from each member: a reader that stopped at the end of the first would give half.
  EXPECT_EQ(counted.rows[0].downloads, 10000U);
  EXPECT_EQ(counted.summary.bad_lines, 0U);
  EXPECT_TRUE(counted.summary.read_errors.empty());

  // Cut short, as a copy taken while it was written: counted up to there, and said.
  const std::string whole = *testing::ReadBytes(path);
  // Both members hold the same lines, so a quarter of the file ends inside the first one, in the
  // middle of its compressed data.
  WriteBytes(path, whole.substr(0, whole.size() / 4));
  const Counted cut = CountFile(path);
  EXPECT_FALSE(cut.summary.read_errors.empty());
  EXPECT_TRUE(CountsMayBeLow(cut.summary));
}

// Counts may come as strings or as numbers, even as 2000.0. The ID is hex, 522d31 being "R-1", and
// the last row's "5" is half a byte, so that row is skipped.
TEST(EdgeCounts, ReadsTheSqlApisAnswerAndSkipsBadRows) {
  const std::string answer = R"({"meta":[{"name":"day","type":"DateTime"}],"data":[
    {"day":"2027-01-02 00:00:00","product":"setup","id_hex":"522d31","downloads":"3","bytes":"3000"},
    {"day":"2027-01-02 00:00:00","product":"setup","id_hex":"e9","downloads":2,"bytes":2000.0},
    {"day":"2027-01-03 00:00:00","product":"setup","id_hex":"522d31","downloads":1,"bytes":1000},
    {"day":"2027-01-03 00:00:00","product":"setup","id_hex":"5","downloads":1,"bytes":1}
  ],"rows":4,"rows_before_limit_at_least":4})";
  Tally tally;
  Summary summary;
  std::string error;
  ASSERT_TRUE(ReadEdge(answer, "edge.json", {}, tally, summary, error)) << error;
  const std::vector<Row> rows = tally.Rows(false);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].id, "R-1");
  // 3 from the first day and 1 from the second, merged because the rows are not split by day.
  EXPECT_EQ(rows[0].downloads, 4U);
  EXPECT_EQ(rows[0].bytes, 4000U);
  EXPECT_EQ(rows[1].id, "\xE9");
  EXPECT_EQ(summary.bad_lines, 1U);
  // Rows are numbered from 1 in the order of the answer.
  EXPECT_EQ(summary.first_bad_lines, std::vector<std::string>{"edge.json row:4"});
  // Valid JSON without the data rows is refused, so a failed query cannot pass for a period
  // without downloads.
  EXPECT_FALSE(ReadEdge("{\"error\":\"bad query\"}", "edge.json", {}, tally, summary, error));
}

}  // namespace
}  // namespace affiliate::report
