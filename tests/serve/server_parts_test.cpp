// The parts that keep the server up: the log that never blocks, the event
// loop that outlives a failed handler, the limits refused connections are
// held to, and the turns a thread's connections take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/affiliate-serve/admission/connection_tracker.h"
#include "tools/affiliate-serve/config/thread_count.h"
#include "tools/affiliate-serve/http/send_turns.h"
#include "tools/affiliate-serve/io_pool.h"
#include "tools/affiliate-serve/service/access_log.h"
#include "tools/affiliate-serve/service/log_writer.h"
#include "tools/affiliate-serve/service/metrics.h"

namespace affiliate::serve {
namespace {

// Reads the counter back from the rendered text. The newline before the name and the space after
// it match just the line that starts with this exact name, and stoull stops at the end of the
// number.
uint64_t DroppedLines(const Metrics& metrics) {
  const std::string text = metrics.Render();
  const std::string name = "\naffiliate_serve_log_lines_dropped_total ";
  return std::stoull(text.substr(text.find(name) + name.size()));
}

TEST(RequestLine, WritesEveryFieldItHasAsJsonAndOnlyThose) {
  RequestRecord full;
  full.client = "203.0.113.9:4000";
  full.proxy = "127.0.0.1:5000";
  full.method = "GET";
  full.target = "/download/app/A\"B";
  full.user_agent = "curl/8\x01";
  full.referer = "https://example.com/";
  full.product = "app";
  full.id = std::string("A\0\xFF", 3);
  full.has_id = true;
  full.status = 206;
  full.range = "0-99";
  // The largest 64-bit value: it has to come out digit for digit, neither turned negative nor
  // rounded through a double.
  full.bytes_sent = 18446744073709551615u;
  full.duration_ms = 1234.56789;
  // Written because it is false; the bare record below leaves it at its default and has no such
  // field.
  full.complete = false;
  EXPECT_EQ(RequestLine(full),
            "{\"client\":\"203.0.113.9:4000\",\"proxy\":\"127.0.0.1:5000\",\"method\":\"GET\","
            "\"target\":\"/download/app/A\\\"B\",\"product\":\"app\",\"id\":\"A\\u0000\\u00FF\","
            "\"status\":206,\"range\":\"0-99\",\"bytes\":18446744073709551615,"
            "\"duration_ms\":1234.568,\"complete\":false,\"user_agent\":\"curl/8\\u0001\","
            "\"referer\":\"https://example.com/\"}");
  RequestRecord bare;
  bare.client = "[::1]:80";
  bare.method = "HEAD";
  bare.target = "/";
  bare.status = 404;
  // Durations are rounded to three decimals, so this prints as 0.000. The zero duration and the
  // zero byte count are still written, unlike the text fields left empty.
  bare.duration_ms = 0.0004;
  EXPECT_EQ(RequestLine(bare),
            "{\"client\":\"[::1]:80\",\"method\":\"HEAD\",\"target\":\"/\",\"status\":404,"
            "\"bytes\":0,\"duration_ms\":0.000}");
}

TEST(LogWriter, WritesRfc3339TimesInUtc) {
  // The product is taken in 64 bits, as it would overflow an int. The 7 milliseconds are padded to
  // .007.
  EXPECT_EQ(FormatLogTime(int64_t{1700000000} * 1000 + 7), "2023-11-14T22:13:20.007Z");
  EXPECT_EQ(FormatLogTime(951782400999), "2000-02-29T00:00:00.999Z");
  EXPECT_EQ(FormatLogTime(0), "1970-01-01T00:00:00.000Z");
  // One millisecond before the epoch belongs to the second before it, so the division has to round
  // down: -1 is second -1 plus 999 ms, not second 0 minus 1 ms.
  EXPECT_EQ(FormatLogTime(-1), "1969-12-31T23:59:59.999Z");
}

TEST(LogWriter, NeverWaitsForAReaderAndAccountsForEveryLine) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  Metrics metrics;
  constexpr int kLines = 2000;
  std::string lines;
  // Declared outside the block because it has to go on reading while the log is destroyed at the
  // block's end.
  std::thread reader;
  {
    LogWriter log(pipe_ends[1], 16, metrics);
    // Nobody reads: the pipe fills after some hundred lines, the queue
    // after 16 more, and every write after that returns at once.
    for (int i = 0; i < kLines; ++i) {
      // Over 200 bytes a line, so the 2000 lines come to more than 400000 bytes, well beyond what
      // the pipe and 16 queued lines take.
      log.Write("{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(200, 'x') + "\"}");
    }
    // Shows that the queue did overflow; without a drop the sums at the end would prove little.
    EXPECT_GT(DroppedLines(metrics), 0u);
    // Read at last, to the end: the log is written out as it is destroyed.
    reader = std::thread([&] {
      char chunk[65536];
      ssize_t got = 0;
      while ((got = read(pipe_ends[0], chunk, sizeof chunk)) > 0) {
        lines.append(chunk, static_cast<size_t>(got));
      }
    });
  }
  // The order matters: the log must be gone before its descriptor is closed, and the reader sees
  // the end of the pipe only once the write end is closed, so a join before this would wait
  // forever.
  close(pipe_ends[1]);
  reader.join();
  close(pipe_ends[0]);
  // Each line whole, its time first; each drop said; none lost unsaid.
  uint64_t kept = 0;
  uint64_t said_dropped = 0;
  for (size_t at = 0; at < lines.size();) {
    const size_t end = lines.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = lines.substr(at, end - at);
    at = end + 1;
    EXPECT_EQ(line.rfind("{\"time\":\"", 0), 0u) << line;
    // The opening {"time":" takes 9 characters and the time 24, so its Z stands at index 32 and
    // the closing quote at 33.
    EXPECT_EQ(line.substr(32, 2), "Z\"") << line;
    EXPECT_EQ(line.back(), '}') << line;
    // The log reports its own drops in such lines, possibly several, so their counts are added up.
    const std::string note = "\"event\":\"log_lines_dropped\",\"count\":";
    const size_t count = line.find(note);
    if (count != std::string::npos) said_dropped += std::stoull(line.substr(count + note.size()));
    if (line.find("\"n\":") != std::string::npos) ++kept;
  }
  EXPECT_EQ(said_dropped, DroppedLines(metrics));
  // Each of the 2000 lines either arrived or is counted in a note.
  EXPECT_EQ(kept + said_dropped, static_cast<uint64_t>(kLines));
}

TEST(LogWriter, GivesUpOnAStuckReaderWhenDestroyed) {
  // Writing to a pipe without a reader raises SIGPIPE, which would end the whole test process;
  // ignored, the write fails with an error instead.
  std::signal(SIGPIPE, SIG_IGN);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  Metrics metrics;
  {
    // Room for all 2000 lines, so the queue still has lines to write when the log is destroyed and
    // nobody reads.
    LogWriter log(pipe_ends[1], 100000, metrics);
    for (int i = 0; i < 2000; ++i) log.Write("{\"pad\":\"" + std::string(200, 'x') + "\"}");
  }  // returns, though its thread still waits on the pipe
  // The thread then fails to write, and ends.
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

TEST(IoPool, AHandlerThatThrowsIsReportedAndTheLoopGoesOn) {
  IoPool pool(2);
  std::mutex mutex;
  std::vector<std::string> reports;
  bool ran_after = false;
  // Both handlers are posted to the same loop before it runs, so they run in this order, and the
  // second gets its turn only if the loop survives the exception.
  boost::asio::post(pool.first(), [] { throw std::runtime_error("handler failed"); });
  boost::asio::post(pool.first(), [&] {
    ran_after = true;
    // Lets Run return, and with it the test.
    pool.Stop();
  });
  pool.Run([&](std::string_view what) {
    const std::lock_guard<std::mutex> lock(mutex);
    reports.emplace_back(what);
  });
  EXPECT_EQ(reports, std::vector<std::string>{"handler failed"});
  EXPECT_TRUE(ran_after);
}

TEST(SendTurns, AThreadsConnectionsShareItsRoundWithinBoundsButLongResponsesTakeLongTurns) {
  constexpr uint64_t kKiB = 1024;
  constexpr uint64_t kMiB = 1024 * kKiB;
  // Up to 8 MiB left, the connections share a round of 8192 KiB, each turn held between 256 and
  // 2048 KiB: 16 connections get 8192 / 16 = 512 KiB, 4 or fewer get 2048, and 1000 get 256
  // instead of about 8. No connections at all must not divide by zero. One byte over 8 MiB takes a
  // turn of 32 MiB, however many connections there are.
  const struct {
    size_t connections;
    uint64_t response_left;
    uint64_t turn;
  } cases[] = {
      {0, kMiB, 2048 * kKiB},     {1, kMiB, 2048 * kKiB},       {4, kMiB, 2048 * kKiB},
      {8, kMiB, 1024 * kKiB},     {16, kMiB, 512 * kKiB},       {32, kMiB, 256 * kKiB},
      {1000, kMiB, 256 * kKiB},   {32, 8 * kMiB, 256 * kKiB},   {32, 8 * kMiB + 1, 32 * kMiB},
      {1, 100 * kMiB, 32 * kMiB}, {1000, 100 * kMiB, 32 * kMiB}};
  for (const auto& entry : cases) {
    EXPECT_EQ(TurnBytesFor(entry.connections, entry.response_left), entry.turn)
        << entry.connections << " " << entry.response_left;
  }

  // Counted per event loop, for as long as each place is held.
  boost::asio::io_context one;
  boost::asio::io_context other;
  auto& turns = boost::asio::use_service<SendTurns>(one);
  std::vector<SendTurns::Place> places(8);
  for (SendTurns::Place& place : places) place = turns.Join();
  // Joined on the other loop and held to the end, yet not counted among the eight of the first.
  const SendTurns::Place elsewhere = boost::asio::use_service<SendTurns>(other).Join();
  EXPECT_EQ(turns.TurnBytes(kMiB), TurnBytesFor(8, kMiB));
  // Moving a place hands it over: the count stays at 8, and destroying the emptied one gives
  // nothing back.
  SendTurns::Place moved = std::move(places.back());
  places.pop_back();
  EXPECT_EQ(turns.TurnBytes(kMiB), TurnBytesFor(8, kMiB));
  // Assigning an empty place gives up the one held; clearing the vector gives up the other seven.
  moved = SendTurns::Place();
  places.clear();
  EXPECT_EQ(turns.TurnBytes(kMiB), TurnBytesFor(0, kMiB));
}

TEST(DefaultThreadCount, TwoMoreThanTheProcessorsWithinTheSettingsBound) {
  // Zero, which the standard library reports when it can't tell the number, counts as one
  // processor: 1 + 2 = 3. The bound is met exactly at 1022 + 2 = 1024.
  const struct {
    unsigned processors;
    unsigned threads;
  } cases[] = {{0, 3}, {1, 3}, {2, 4}, {4, 6}, {15, 17}, {1022, 1024}, {5000, 1024}};
  for (const auto& entry : cases) {
    EXPECT_EQ(DefaultThreadCount(entry.processors), entry.threads) << entry.processors;
  }
}

TEST(ConnectionTracker, RefusalsAreBoundedAndGiveTheirPlaceBack) {
  ConnectionTracker tracker;
  // With the limits 1, 1 and 2, one connection is served, the next two are held as refusals and a
  // fourth gets an invalid ticket.
  ConnectionTracker::Ticket served = tracker.Admit("a", 1, 1, 2);
  ASSERT_TRUE(served.valid());
  EXPECT_FALSE(served.refusal());
  ConnectionTracker::Ticket first = tracker.Admit("b", 1, 1, 2);
  ConnectionTracker::Ticket second = tracker.Admit("a", 1, 1, 2);
  EXPECT_TRUE(first.valid() && first.refusal());
  EXPECT_TRUE(second.valid() && second.refusal());
  EXPECT_FALSE(tracker.Admit("c", 1, 1, 2).valid());  // one past: closed unanswered
  EXPECT_EQ(tracker.open(), 1u);                      // refusals are not served connections
  first = ConnectionTracker::Ticket();
  // The ticket is a temporary and gives its place back at the end of the statement, so it doesn't
  // count in the next check.
  EXPECT_TRUE(tracker.Admit("c", 1, 1, 2).refusal());
  // Frees the served place, so the next client is served although one refusal is still held.
  served = ConnectionTracker::Ticket();
  EXPECT_FALSE(tracker.Admit("c", 1, 1, 2).refusal());
}

TEST(ConnectionTracker, AWaitForTheLastConnectionCanBeForgotten) {
  ConnectionTracker tracker;
  ConnectionTracker::Ticket ticket = tracker.Admit("a", 10, 10, 10);
  int calls = 0;
  tracker.DrainAll([&] { ++calls; });
  tracker.StopWaiting();
  // Without StopWaiting this would be the moment for the callback, which holds a reference to a
  // local of its caller.
  ticket = ConnectionTracker::Ticket();  // the last one closes: nothing is called
  EXPECT_EQ(calls, 0);
  tracker.DrainAll([&] { ++calls; });  // none open: at once
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace affiliate::serve
