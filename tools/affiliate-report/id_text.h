// An affiliate ID (bytes) as a report writes it for people and
// spreadsheets: as it is when it is printable ASCII, otherwise "hex:" and
// its bytes' hex. An ID that itself starts with "hex:" is given in hex
// too, so that no two IDs read the same.
#ifndef TOOLS_AFFILIATE_REPORT_ID_TEXT_H_
#define TOOLS_AFFILIATE_REPORT_ID_TEXT_H_

#include <string>
#include <string_view>

namespace affiliate::report {

std::string IdText(std::string_view id);

}  // namespace affiliate::report

#endif  // TOOLS_AFFILIATE_REPORT_ID_TEXT_H_
