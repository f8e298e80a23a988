// What a report shows, whatever its format: the table's rows, downloads per
// day and the top affiliates for the charts, the totals, and the summary
// of what was read.
#ifndef TOOLS_AFFILIATE_REPORT_REPORT_H_
#define TOOLS_AFFILIATE_REPORT_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/affiliate-report/reading.h"
#include "tools/affiliate-report/tally.h"

namespace affiliate::report {

struct Report {
  bool by_day = false;
  std::vector<Row> rows;  // by day, product and ID
  // Every day from the first to the last with data, with its downloads.
  std::vector<std::pair<std::string, uint64_t>> days;
  std::vector<Row> top;  // per product and ID, largest first
  uint64_t downloads = 0;
  uint64_t bytes = 0;
  Summary summary;
  Filter filter;
};

// `top` 0 keeps every product and ID; otherwise only the `top` with the
// most downloads, in the table as in the chart.
Report MakeReport(const Tally& tally, bool by_day, size_t top, const Summary& summary,
                  const Filter& filter);

// True when something may be missing from the counts: skipped lines,
// dropped log lines, a log that ended early, ranges that could not be judged.
bool CountsMayBeLow(const Summary& summary);

// Most downloads first, then most bytes; ties by day, product and ID.
void SortLargestFirst(std::vector<Row>& rows);

// The most an affiliate chart shows.
inline constexpr size_t kChartedAffiliates = 10;

}  // namespace affiliate::report

#endif  // TOOLS_AFFILIATE_REPORT_REPORT_H_
