/*
 * Writes the report as an aligned table in two passes. All cells, from the header to the total,
 * are first made as strings, because a column's width is known only when its longest cell is. The
 * second pass pads them and joins them into lines.
 */
#include <algorithm>
#include <array>

#include "tools/affiliate-report/formats.h"
#include "tools/affiliate-report/id_text.h"

namespace affiliate::report {

std::string FormatText(const Report& report) {
  using Cells = std::array<std::string, 6>;
  // The day's cell is filled in either way; starting at column 1 merely leaves it out of the
  // written lines.
  const size_t first = report.by_day ? 0 : 1;  // the day column, or not
  std::vector<Cells> table;
  table.push_back(Cells{"DAY", "PRODUCT", "ID", "DOWNLOADS", "CLIENTS", "BYTES"});
  std::vector<Row> rows = report.rows;
  SortLargestFirst(rows);
  // By day, the days in order, each day's largest first.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.day < b.day; });
  for (const Row& row : rows) {
    table.push_back(Cells{row.day, row.product, IdText(row.id), std::to_string(row.downloads),
                          std::to_string(row.clients), std::to_string(row.bytes)});
  }
  table.push_back(
      Cells{"", "total", "", std::to_string(report.downloads), "", std::to_string(report.bytes)});
  std::array<size_t, 6> widths{};
  // The header and the total are measured too, so no cell is longer than its column and the
  // subtraction for the padding below cannot wrap around. Widths are in bytes.
  for (const Cells& cells : table) {
    for (size_t column = 0; column < cells.size(); ++column) {
      widths[column] = std::max(widths[column], cells[column].size());
    }
  }
  std::string out;
  for (const Cells& cells : table) {
    std::string line;
    for (size_t column = first; column < cells.size(); ++column) {
      const std::string& cell = cells[column];
      const std::string pad(widths[column] - cell.size(), ' ');
      if (column > first) line += "  ";
      // Words to the left, numbers to the right.
      line += column >= 3 ? pad + cell : cell + pad;
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + '\n';
  }
  return out;
}

}  // namespace affiliate::report
