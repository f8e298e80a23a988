#include "tools/affiliate-report/client_address.h"

namespace affiliate::report {

std::string_view ClientAddress(std::string_view logged) {
  if (!logged.empty() && logged.front() == '[') {
    const size_t close = logged.find(']');
    return close == std::string_view::npos ? logged : logged.substr(1, close - 1);
  }
  const size_t colon = logged.find(':');
  // Two colons or more: an IPv6 address without brackets, hence no port.
  if (colon == std::string_view::npos || logged.find(':', colon + 1) != std::string_view::npos) {
    return logged;
  }
  return logged.substr(0, colon);
}

}  // namespace affiliate::report
