// One page, nothing fetched: the style and both charts (SVG) are inline, so
// the page reads the same saved, mailed or printed.
#include <algorithm>
#include <cstdio>

#include "tools/affiliate-report/formats.h"
#include "tools/affiliate-report/id_text.h"

namespace affiliate::report {

namespace {

// Both kinds of quotes are replaced as well as the markup characters, so the result fits a quoted
// attribute and element text alike. The input is walked once and the output is not scanned again,
// so an ampersand written here is not escaped a second time: a&b<c becomes a&amp;b&lt;c. Other
// bytes pass through unchanged.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One decimal is fine enough for coordinates in a drawing 760 units wide and keeps the markup
// short: 44 becomes "44.0" and 233.333 becomes "233.3".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

constexpr const char* kStyle = R"(
body { font: 15px/1.45 system-ui, sans-serif; margin: 2em auto; max-width: 820px; color: #1d232b; }
h1 { font-size: 1.5em; margin-bottom: .2em; }
h2 { font-size: 1.15em; margin-top: 1.8em; }
p.period { color: #4b5563; margin-top: 0; }
p.note { color: #4b5563; margin-top: .8em; }
p.warning { background: #fff4e5; border-left: 4px solid #d97706; padding: .5em .8em; }
svg { display: block; width: 100%; height: auto; }
svg text { font: 11px system-ui, sans-serif; fill: #374151; }
svg .bar { fill: #2563eb; }
svg .axis { stroke: #9ca3af; stroke-width: 1; }
table { border-collapse: collapse; width: 100%; margin-top: .5em; }
th, td { padding: .3em .6em; border-bottom: 1px solid #e5e7eb; text-align: left; }
td.number, th.number { text-align: right; font-variant-numeric: tabular-nums; }
@media print {
  body { margin: 0; max-width: none; font-size: 11pt; }
  svg .bar { fill: #1f2937; }
  section { break-inside: avoid; }
  tr { break-inside: avoid; }
}
)";

// Coordinates are in viewBox units, which the style stretches to the page's width. The bars fill x
// 44 to 744 and y 12 to 192; the space to the left holds the scale's numbers, and the space below
// holds the dates.
std::string DayChart(const Report& report) {
  constexpr double kLeft = 44;
  constexpr double kWidth = 700;
  constexpr double kTop = 12;
  constexpr double kHeight = 180;
  const size_t days = report.days.size();
  // Starting at 1 keeps the division by `most` defined when there are no days or all of them are
  // zero.
  uint64_t most = 1;
  for (const auto& day : report.days) most = std::max(most, day.second);
  // Seven days give slots 100 units wide. With no days the divisor is 1, and the loop below draws
  // nothing.
  const double slot = kWidth / static_cast<double>(std::max<size_t>(days, 1));
  // Days divided by ten, rounded up, so that at most ten dates are written and they do not
  // overlap: 10 days label each one, 11 days every second, and 31 days every fourth, which makes
  // eight labels.
  const size_t label_every = std::max<size_t>(1, (days + 9) / 10);
  std::string svg =
      "<svg id=\"downloads-per-day\" viewBox=\"0 0 760 230\" role=\"img\" "
      "aria-label=\"Downloads per day\">\n";
  svg += "<line class=\"axis\" x1=\"" + Number(kLeft) + "\" y1=\"" + Number(kTop + kHeight) +
         "\" x2=\"" + Number(kLeft + kWidth) + "\" y2=\"" + Number(kTop + kHeight) + "\"/>\n";
  svg += "<text x=\"" + Number(kLeft - 6) + "\" y=\"" + Number(kTop + 4) +
         "\" text-anchor=\"end\">" + std::to_string(most) + "</text>\n";
  svg += "<text x=\"" + Number(kLeft - 6) + "\" y=\"" + Number(kTop + kHeight) +
         "\" text-anchor=\"end\">0</text>\n";
  for (size_t i = 0; i < days; ++i) {
    const auto& [day, downloads] = report.days[i];
    // The busiest day gets the full 180 units; with a maximum of 40, a day of 10 downloads gets
    // 45. The maximum covers all the days, so a bar cannot rise above the plot.
    const double height = kHeight * static_cast<double>(downloads) / static_cast<double>(most);
    const double x = kLeft + slot * static_cast<double>(i);
    const std::string count = std::to_string(downloads);
    svg += "<g class=\"day\" data-day=\"";
    svg += day;
    svg += "\" data-downloads=\"";
    svg += count;
    svg += "\"><title>";
    svg += day;
    svg += ": ";
    svg += count;
    svg += " downloads</title>";
    // A tenth of the slot stays free on both sides, which separates neighbouring bars. SVG's y
    // grows downwards, so a bar starts at the axis minus its height: 192 - 45 = 147 for a bar 45
    // high.
    svg += "<rect class=\"bar\" x=\"" + Number(x + slot * 0.1) + "\" y=\"" +
           Number(kTop + kHeight - height) + "\" width=\"" + Number(slot * 0.8) + "\" height=\"" +
           Number(height) + "\"/>";
    // The title inside the group still gives the date and count of a day that gets no label.
    if (i % label_every == 0) {
      svg += "<text x=\"" + Number(x + slot / 2) + "\" y=\"" + Number(kTop + kHeight + 16) +
             "\" text-anchor=\"middle\">" + day + "</text>";
    }
    svg += "</g>\n";
  }
  return svg + "</svg>\n";
}

// Takes the rows from the front of report.top in the order they have there, without sorting them,
// up to kChartedAffiliates. Unlike the chart of days, its height grows with its rows.
std::string AffiliateChart(const Report& report) {
  constexpr double kLabel = 230;
  constexpr double kWidth = 460;
  constexpr double kRow = 26;
  const size_t shown = std::min(report.top.size(), kChartedAffiliates);
  uint64_t most = 1;
  for (size_t i = 0; i < shown; ++i) most = std::max(most, report.top[i].downloads);
  // Ten rows make 26 * 10 + 8 = 268 units. An empty report still gets the height of one row, 34,
  // so the viewBox stays valid.
  const double height = kRow * static_cast<double>(std::max<size_t>(shown, 1)) + 8;
  std::string svg = "<svg id=\"top-affiliates\" viewBox=\"0 0 760 " + Number(height) +
                    "\" role=\"img\" aria-label=\"Top affiliates by downloads\">\n";
  for (size_t i = 0; i < shown; ++i) {
    const Row& row = report.top[i];
    const std::string id = IdText(row.id);
    const double y = 4 + kRow * static_cast<double>(i);
    // The longest bar ends at 230 + 460 = 690, which leaves the rest of the 760 units for the
    // count written behind it.
    const double width = kWidth * static_cast<double>(row.downloads) / static_cast<double>(most);
    // IdText has to come before Escaped: it turns an ID's bytes into printable ASCII, which may
    // still hold markup characters such as < or &.
    svg += "<g class=\"affiliate\" data-product=\"" + Escaped(row.product) + "\" data-id=\"" +
           Escaped(id) + "\" data-downloads=\"" + std::to_string(row.downloads) + "\">";
    svg += "<text x=\"" + Number(kLabel - 8) + "\" y=\"" + Number(y + 16) +
           "\" text-anchor=\"end\">" + Escaped(row.product) + " / " + Escaped(id) + "</text>";
    svg += "<rect class=\"bar\" x=\"" + Number(kLabel) + "\" y=\"" + Number(y + 3) + "\" width=\"" +
           Number(width) + "\" height=\"" + Number(kRow - 8) + "\"/>";
    svg += "<text x=\"" + Number(kLabel + width + 6) + "\" y=\"" + Number(y + 16) + "\">" +
           std::to_string(row.downloads) + "</text></g>\n";
  }
  return svg + "</svg>\n";
}

std::string Table(const Report& report) {
  // Sorted in a copy, as the report is const and other code may rely on the order of its rows.
  std::vector<Row> rows = report.rows;
  SortLargestFirst(rows);
  // The second sort must be stable: it orders by day and keeps the largest-first order among rows
  // of the same day. Swapping the two sorts would scatter the days.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.day < b.day; });
  std::string out = "<table id=\"counts\">\n<thead><tr>";
  if (report.by_day) out += "<th>Day</th>";
  out +=
      "<th>Product</th><th>ID</th><th class=\"number\">Downloads</th>"
      "<th class=\"number\">Clients</th><th class=\"number\">Bytes</th></tr></thead>\n<tbody>\n";
  for (const Row& row : rows) {
    out += "<tr>";
    if (report.by_day) out += "<td>" + row.day + "</td>";
    out += "<td>" + Escaped(row.product) + "</td><td>" + Escaped(IdText(row.id)) +
           "</td><td class=\"number\">" + std::to_string(row.downloads) +
           "</td><td class=\"number\">" + std::to_string(row.clients) +
           "</td><td class=\"number\">" + std::to_string(row.bytes) + "</td></tr>\n";
  }
  // The totals come from the report and are not summed here. The clients' cell stays empty because
  // one address can be counted in several rows, so a sum would count it more than once. The empty
  // cells keep the numbers under their headings.
  out += "</tbody>\n<tfoot><tr>";
  if (report.by_day) out += "<td></td>";
  out += "<th>Total</th><td></td><th class=\"number\">" + std::to_string(report.downloads) +
         "</th><td></td><th class=\"number\">" + std::to_string(report.bytes) +
         "</th></tr></tfoot>\n</table>\n";
  return out;
}

std::string Period(const Report& report) {
  const Filter& filter = report.filter;
  std::string from = filter.since;
  std::string to = filter.until;
  // An open end of the filter is filled from the days that have downloads, which relies on
  // report.days being in ascending order. With neither a start date nor days, the text says "No
  // downloads".
  if (from.empty() && !report.days.empty()) from = report.days.front().first;
  if (to.empty() && !report.days.empty()) to = report.days.back().first;
  std::string text = from.empty() ? "No downloads" : from + " to " + to + " (UTC)";
  if (!filter.product.empty()) text += ", product " + filter.product;
  // Escaped here as a whole, since the product's name may hold markup characters; the caller must
  // insert the result as it is, or it would be escaped twice.
  return Escaped(text);
}

}  // namespace

// The helpers return finished markup, so their results are joined without further escaping. Kept
// in one string, the page is handed to the caller complete.
std::string FormatHtml(const Report& report) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Downloads by affiliate</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<h1>Downloads by affiliate</h1>\n<p class=\"period\">" +
         Period(report) + ": " + std::to_string(report.downloads) + " downloads, " +
         std::to_string(report.bytes) + " bytes sent.</p>\n";
  // The same test sets "counts_may_be_low" in the JSON report, so the two formats agree. Once it
  // holds, all four figures are written, zeros included.
  if (CountsMayBeLow(report.summary)) {
    const Summary& summary = report.summary;
    out += "<p class=\"warning\">The counts may be low: " + std::to_string(summary.bad_lines) +
           " lines skipped, " + std::to_string(summary.dropped_log_lines) +
           " log lines dropped by the server, " + std::to_string(summary.unjudged) +
           " ranges of unknown size, " + std::to_string(summary.read_errors.size()) +
           " logs that ended early.</p>\n";
  }
  out += "<section>\n<h2>Downloads per day</h2>\n" + DayChart(report) + "</section>\n";
  out += "<section>\n<h2>Top affiliates</h2>\n" + AffiliateChart(report) + "</section>\n";
  out += "<section>\n<h2>Counts</h2>\n" + Table(report) +
         "<p class=\"note\">A download counts once, when the response that sends the file's last "
         "byte completes. Clients are the distinct addresses among the downloads; bytes are all "
         "sent for the ID, cut responses included.</p>\n</section>\n</body>\n</html>\n";
  return out;
}

}  // namespace affiliate::report
