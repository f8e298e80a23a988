// UTC days written "YYYY-MM-DD", the report's unit of time.
#ifndef TOOLS_AFFILIATE_REPORT_CALENDAR_H_
#define TOOLS_AFFILIATE_REPORT_CALENDAR_H_

#include <string>
#include <string_view>

namespace affiliate::report {

// True for a day that exists ("2024-02-29" but not "2023-02-29").
bool IsDay(std::string_view text);

// The day after `day`, which IsDay accepts.
std::string NextDay(std::string_view day);

}  // namespace affiliate::report

#endif  // TOOLS_AFFILIATE_REPORT_CALENDAR_H_
