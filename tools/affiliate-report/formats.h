// A report written out: CSV and JSON for programs, an aligned table and a
// self-contained HTML page with charts for people.
#ifndef TOOLS_AFFILIATE_REPORT_FORMATS_H_
#define TOOLS_AFFILIATE_REPORT_FORMATS_H_

#include <string>

#include "tools/affiliate-report/report.h"

namespace affiliate::report {

std::string FormatCsv(const Report& report);
std::string FormatJson(const Report& report);
std::string FormatText(const Report& report);
std::string FormatHtml(const Report& report);

}  // namespace affiliate::report

#endif  // TOOLS_AFFILIATE_REPORT_FORMATS_H_
