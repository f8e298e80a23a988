// Logs and edge counts read into a tally, through the report's filters,
// with what was read and what was not kept in a summary.
#ifndef TOOLS_AFFILIATE_REPORT_READING_H_
#define TOOLS_AFFILIATE_REPORT_READING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/affiliate-report/line_reader.h"
#include "tools/affiliate-report/tally.h"

namespace affiliate::report {

// Days as "YYYY-MM-DD", UTC; an empty bound is open.
struct Filter {
  std::string since;
  std::string until;
  std::string product;  // empty: every product
  bool Keeps(std::string_view day, std::string_view product_name) const;
};

struct Summary {
  uint64_t lines = 0;                        // read, of every log
  uint64_t bad_lines = 0;                    // skipped: not JSON, or a field missing
  std::vector<std::string> first_bad_lines;  // "FILE:LINE", the first few
  uint64_t dropped_log_lines = 0;            // the server could not write them
  uint64_t unjudged = 0;                 // complete 206s from a log too old to give the file's size
  std::vector<std::string> read_errors;  // "FILE: why", for a log that ended early
  uint64_t edge_rows = 0;                // read from the edge's answers (bad ones are bad lines)
};

inline constexpr size_t kBadLinesNamed = 5;

// Reads every line of `reader`. False, with `error` set, at a line of a log
// format newer than this program knows: its counts could be wrong.
bool ReadLog(LineReader& reader, const Filter& filter, Tally& tally, Summary& summary,
             std::string& error);

// Reads the JSON that the Analytics Engine SQL API answers to the query of
// the documentation (rows of day, product, id_hex, downloads, bytes). False,
// with `error` set, when it is not such an answer.
bool ReadEdge(std::string_view json, std::string_view name, const Filter& filter, Tally& tally,
              Summary& summary, std::string& error);

}  // namespace affiliate::report

#endif  // TOOLS_AFFILIATE_REPORT_READING_H_
