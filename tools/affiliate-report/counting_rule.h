// When a response is a download: the one rule the report applies to the
// server's log and the Worker applies at the edge.
//
// A download counts once, when the response that sends the file's last
// byte completes: a complete 200 to a GET, or a complete 206 whose range
// ends at the file's last byte. A resumed or segmented download has one
// such response, a cut one none; HEAD, 304 and errors never count.
#ifndef TOOLS_AFFILIATE_REPORT_COUNTING_RULE_H_
#define TOOLS_AFFILIATE_REPORT_COUNTING_RULE_H_

#include <cstdint>
#include <optional>

namespace affiliate::report {

struct Response {
  bool get = false;  // the method was GET (not HEAD)
  unsigned status = 0;
  bool complete = false;               // every byte of the response went out
  std::optional<uint64_t> range_last;  // a 206's last byte
  std::optional<uint64_t> size;        // the whole representation's length
};

enum class Verdict {
  kDownload,
  kNotDownload,
  kUnknownSize,  // a complete 206 from a log that does not give the file's size
};

Verdict Judge(const Response& response);

}  // namespace affiliate::report

#endif  // TOOLS_AFFILIATE_REPORT_COUNTING_RULE_H_
