// A client's address without its port, as the log gives it: "1.2.3.4:5",
// "[::1]:5", or behind a trusted proxy the address alone ("1.2.3.4",
// "2001:db8::1"). One client is one address, whatever its ports.
#ifndef TOOLS_AFFILIATE_REPORT_CLIENT_ADDRESS_H_
#define TOOLS_AFFILIATE_REPORT_CLIENT_ADDRESS_H_

#include <string_view>

namespace affiliate::report {

std::string_view ClientAddress(std::string_view logged);

}  // namespace affiliate::report

#endif  // TOOLS_AFFILIATE_REPORT_CLIENT_ADDRESS_H_
