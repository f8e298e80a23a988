/*
 * Builds a report from two views of the tally. The totals per product and ID decide which pairs
 * are kept; the daily rows of those pairs then give the downloads per day and the overall sums.
 * The table takes either view, limited to the same pairs, so it agrees with the sums.
 */
#include "tools/affiliate-report/report.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "tools/affiliate-report/calendar.h"

namespace affiliate::report {

bool CountsMayBeLow(const Summary& summary) {
  return summary.bad_lines > 0 || summary.dropped_log_lines > 0 || summary.unjudged > 0 ||
         !summary.read_errors.empty();
}

void SortLargestFirst(std::vector<Row>& rows) {
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    // Swapping a and b for downloads and bytes makes those two descend while the rest ascend: 9
    // downloads come before 5.
    return std::tie(b.downloads, b.bytes, a.day, a.product, a.id) <
           std::tie(a.downloads, a.bytes, b.day, b.product, b.id);
  });
}

Report MakeReport(const Tally& tally, bool by_day, size_t top, const Summary& summary,
                  const Filter& filter) {
  Report report;
  report.by_day = by_day;
  report.summary = summary;
  report.filter = filter;
  const std::vector<Row> totals = tally.Rows(false);
  report.top = totals;
  SortLargestFirst(report.top);
  if (top > 0 && report.top.size() > top) report.top.resize(top);
  std::set<std::pair<std::string, std::string>> kept;
  for (const Row& row : report.top) kept.emplace(row.product, row.id);

  const std::vector<Row> daily = tally.Rows(true);
  std::map<std::string, uint64_t> per_day;
  for (const Row& row : daily) {
    if (kept.count({row.product, row.id}) == 0) continue;
    per_day[row.day] += row.downloads;
    report.downloads += row.downloads;
    report.bytes += row.bytes;
  }
  if (!per_day.empty()) {
    const std::string last = per_day.rbegin()->first;
    // Days without data get 0: data on 2024-05-01 and 2024-05-03 also yields an entry for
    // 2024-05-02.
    for (std::string day = per_day.begin()->first; day <= last; day = NextDay(day)) {
      const auto found = per_day.find(day);
      report.days.emplace_back(day, found == per_day.end() ? 0 : found->second);
    }
  }
  for (const Row& row : by_day ? daily : totals) {
    if (kept.count({row.product, row.id}) != 0) report.rows.push_back(row);
  }
  return report;
}

}  // namespace affiliate::report
