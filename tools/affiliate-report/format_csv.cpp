#include "tools/affiliate-report/formats.h"
#include "tools/affiliate-report/id_text.h"

namespace affiliate::report {

namespace {

// RFC 4180: a field with a comma or a quote is quoted, its quotes doubled.
void AppendField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string FormatCsv(const Report& report) {
  std::string out = report.by_day ? "day,product,id,downloads,clients,bytes\n"
                                  : "product,id,downloads,clients,bytes\n";
  for (const Row& row : report.rows) {
    if (report.by_day) out += row.day + ',';
    AppendField(out, row.product);
    out += ',';
    AppendField(out, IdText(row.id));
    out += ',' + std::to_string(row.downloads) + ',' + std::to_string(row.clients) + ',' +
           std::to_string(row.bytes) + '\n';
  }
  return out;
}

}  // namespace affiliate::report
