#include "tools/affiliate-serve/config/listen_address.h"

namespace affiliate::serve {

namespace {

constexpr unsigned kLargestPort = 65535;

}  // namespace

bool ParseListenAddress(std::string_view text, ListenAddress* address, std::string* problem) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    *problem = "is not HOST:PORT";
    return false;
  }
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') {
      *problem = "is not HOST:PORT: an IPv6 host in brackets, as in [::1]:8080";
      return false;
    }
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    *problem = "is not HOST:PORT: an IPv6 host goes in brackets, as in [::1]:8080";
    return false;
  }
  const bool digits =
      !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
  if (!digits) {
    *problem = "has no port number after its last ':'";
    return false;
  }
  const size_t significant = port.find_first_not_of('0');
  const std::string_view number =
      significant == std::string_view::npos ? std::string_view("0") : port.substr(significant);
  unsigned value = 0;
  for (const char c : number.substr(0, 6)) value = value * 10 + static_cast<unsigned>(c - '0');
  if (number.size() > 5 || value > kLargestPort) {
    *problem = "has port " + std::string(number) + ", out of range: 0 to 65535 (0: any free port)";
    return false;
  }
  address->host = std::string(host);
  address->port = static_cast<uint16_t>(value);
  return true;
}

std::string HostPortText(std::string_view host, uint16_t port) {
  const bool ipv6 = host.find(':') != std::string_view::npos;
  return (ipv6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

}  // namespace affiliate::serve
