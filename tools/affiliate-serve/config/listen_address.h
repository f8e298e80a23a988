// "HOST:PORT" as --listen and the configuration give it and the log writes
// it; an IPv6 host in brackets ("[::1]:8080").
#ifndef TOOLS_AFFILIATE_SERVE_LISTEN_ADDRESS_H_
#define TOOLS_AFFILIATE_SERVE_LISTEN_ADDRESS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace affiliate::serve {

struct ListenAddress {
  std::string host;
  uint16_t port = 0;  // 0: any free port, which the log names
};

bool ParseListenAddress(std::string_view text, ListenAddress* address);

// "HOST:PORT" as the log writes addresses, an IPv6 host in brackets.
std::string HostPortText(std::string_view host, uint16_t port);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_LISTEN_ADDRESS_H_
