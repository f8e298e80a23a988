// affiliate-report: how many downloads each affiliate brought, counted from
// affiliate-serve's log and the edge's Analytics Engine answers.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "affiliate/version.h"
#include "tools/affiliate-report/command_line.h"
#include "tools/affiliate-report/formats.h"
#include "tools/affiliate-report/line_reader.h"
#include "tools/affiliate-report/reading.h"
#include "tools/affiliate-report/report.h"

namespace affiliate::report {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kHelp[] =
    "usage: affiliate-report [--format text|csv|json|html] [-o OUT] [--since DATE]\n"
    "                        [--until DATE] [--product NAME] [--by day] [--top N]\n"
    "                        [--edge FILE]... [LOG...]\n"
    "\n"
    "Counts the downloads per product and affiliate ID in affiliate-serve's logs (JSON\n"
    "lines, plain or .gz; standard input for '-', or when neither LOG nor --edge is\n"
    "given) and in the edge's Analytics Engine answers (--edge).\n"
    "\n"
    "A download counts once, when the response that sends the file's last byte\n"
    "completes: a complete 200 to a GET, or a complete 206 whose range ends at the\n"
    "file's last byte. A resumed or segmented download counts once, a cut one not at\n"
    "all; HEAD, 304 and errors never. Clients are the distinct addresses among the\n"
    "downloads (behind a trusted proxy, the client it names); bytes are all bytes sent\n"
    "for the ID, cut responses included.\n"
    "\n"
    "  --format F       text (an aligned table, largest first; the default), csv, json,\n"
    "                   or html (one self-contained page with charts)\n"
    "  -o OUT           write the report to OUT instead of standard output\n"
    "  --since DATE     from this UTC day on (YYYY-MM-DD)\n"
    "  --until DATE     up to and with this UTC day\n"
    "  --product NAME   this product only\n"
    "  --by day         a row per UTC day, product and ID\n"
    "  --top N          only the N products and IDs with the most downloads\n"
    "  --edge FILE      also count the edge's downloads, from the Analytics Engine\n"
    "                   SQL API's answer to the query in docs/reporting.md\n"
    "\n"
    "Lines that are not JSON or lack a field are skipped, counted and named on stderr;\n"
    "lines the server dropped are summed into a warning. A log of a newer format is\n"
    "refused.\n"
    "\n"
    "Exit status: 0 report written (warnings on stderr); 1 a file could not be read or\n"
    "written, or a log is of a newer format; 2 bad usage.\n";

// Returns the status it is given, so that a caller can report and leave in one statement.
int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "affiliate-report: %s\n", message.c_str());
  return status;
}

// Describes errno as it stands when this runs, so a call made in between that sets errno changes
// the message.
std::string Errno(const std::string& path) { return path + ": " + std::strerror(errno); }

// With C's streams: the C++ ones would bring into the program parts of the
// C++ runtime that need a newer glibc than the release promises.
bool ReadWhole(const std::string& path, std::string& text) {
  // Appends to `text` without clearing it, and leaves what was read so far in it when a later read
  // fails.
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char block[65536];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  // fread returns 0 at the end of the file as well as on an error; ferror tells them apart, and
  // has to be asked before the stream is closed.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

bool WriteOut(const std::string& path, const std::string& text, std::string& error) {
  // An empty path stands for standard output. Opening a named file with "wb" empties it if it
  // exists.
  FILE* file = path.empty() ? stdout : std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = Errno(path);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fwrite may merely fill the stream's buffer, so an error such as a full disk can show up as
  // late as the flush or close; both results count. A named file is closed even after a failed
  // write, while standard output is flushed and left open.
  const bool closed = path.empty() ? std::fflush(file) == 0 : std::fclose(file) == 0;
  if (!written || !closed) {
    error = (path.empty() ? std::string("standard output") : path) + ": cannot write the report";
    return false;
  }
  return true;
}

// Writes to stderr, so the warnings do not mix with a report sent to standard output. A warning
// whose count is zero is left out.
void Warn(const Summary& summary) {
  if (summary.bad_lines > 0) {
    std::string where;
    for (const std::string& line : summary.first_bad_lines)
      where += (where.empty() ? "" : ", ") + line;
    // The casts match %llu, as uint64_t is a different type from platform to platform.
    std::fprintf(stderr,
                 "affiliate-report: warning: %llu lines skipped (not JSON, or a field missing or "
                 "wrong), the first at %s\n",
                 static_cast<unsigned long long>(summary.bad_lines), where.c_str());
  }
  if (summary.dropped_log_lines > 0) {
    std::fprintf(stderr,
                 "affiliate-report: warning: the server dropped %llu log lines "
                 "(log_lines_dropped): the counts may be low\n",
                 static_cast<unsigned long long>(summary.dropped_log_lines));
  }
  if (summary.unjudged > 0) {
    std::fprintf(stderr,
                 "affiliate-report: warning: %llu complete 206 responses are not counted: their "
                 "log (log format 1) does not give the file's size\n",
                 static_cast<unsigned long long>(summary.unjudged));
  }
  for (const std::string& error : summary.read_errors) {
    std::fprintf(stderr, "affiliate-report: warning: %s: counted up to there\n", error.c_str());
  }
}

// The text format leaves the switch for the return at the end, so the function has a result for
// any value. With no default, a compiler can point out a Format added later without a case.
std::string Formatted(Format format, const Report& report) {
  switch (format) {
    case Format::kCsv:
      return FormatCsv(report);
    case Format::kJson:
      return FormatJson(report);
    case Format::kHtml:
      return FormatHtml(report);
    case Format::kText:
      break;
  }
  return FormatText(report);
}

// Parses the options, reads all logs and then all edge files into one Tally and one Summary, and
// makes the report from them at the end. An input that cannot be used ends the run before the
// output is opened, so an existing OUT file is then left as it was.
int Run(const std::vector<std::string>& arguments) {
  Options options;
  std::string error;
  // Checked before help and version, so a command line with a wrong option fails even when it also
  // asks for help.
  if (!ParseOptions(arguments, options, error)) {
    return Fail(kExitUsage, error + " (see 'affiliate-report --help')");
  }
  if (options.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (options.version) {
    std::printf("affiliate-report %s\n", AFFILIATE_VERSION);
    return kExitOk;
  }
  // With only --edge given, standard input is left alone; otherwise the program would wait at a
  // terminal for a log nobody meant to type.
  if (options.logs.empty() && options.edge_files.empty()) options.logs.emplace_back("-");

  Tally tally;
  Summary summary;
  for (const std::string& path : options.logs) {
    const bool standard_input = path == "-";
    // LineReader closes the descriptor it gets, so it is given a duplicate and the process's own
    // standard input stays open.
    const int fd = standard_input ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(kExitFailed, Errno(standard_input ? "standard input" : path));
    // Lives for one turn of the loop, so a log is closed before the next one is opened.
    LineReader reader(fd, standard_input ? "standard input" : path);
    if (!ReadLog(reader, options.filter, tally, summary, error)) return Fail(kExitFailed, error);
  }
  for (const std::string& path : options.edge_files) {
    std::string json;
    // Unlike a log, which is read line by line, an edge answer is held in memory whole, since it
    // is handed to ReadEdge as one text.
    if (!ReadWhole(path, json)) return Fail(kExitFailed, Errno(path));
    if (!ReadEdge(json, path, options.filter, tally, summary, error)) {
      return Fail(kExitFailed, error);
    }
  }
  const Report report = MakeReport(tally, options.by_day, options.top, summary, options.filter);
  // Comes before the writing, so the warnings appear even when the report cannot be written.
  Warn(summary);
  // The report is formatted in full before WriteOut is entered, and so before the output file is
  // opened and emptied.
  if (!WriteOut(options.output, Formatted(options.format, report), error)) {
    return Fail(kExitFailed, error);
  }
  return kExitOk;
}

}  // namespace
}  // namespace affiliate::report

// Skips the program's name, so Run sees just the arguments; its result becomes the exit status.
int main(int argc, char** argv) {
  return affiliate::report::Run(std::vector<std::string>(argv + 1, argv + argc));
}
