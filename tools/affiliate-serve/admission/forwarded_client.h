// Who a request comes from when it comes through a proxy: a trusted peer
// (the proxy) names the client in a header field that it appends to, and
// the client is the last address there that is not itself a trusted
// proxy's. From any other peer the field is anyone's to write, and the
// client is the peer.
#ifndef TOOLS_AFFILIATE_SERVE_FORWARDED_CLIENT_H_
#define TOOLS_AFFILIATE_SERVE_FORWARDED_CLIENT_H_

#include <boost/asio/ip/address.hpp>
#include <string_view>
#include <vector>

#include "tools/affiliate-serve/admission/address_range.h"

namespace affiliate::serve {

// The field the proxies write. Only one is read: a proxy that appends to
// one passes the other through as the client sent it.
enum class ForwardedField {
  kXForwardedFor,  // X-Forwarded-For: 203.0.113.7, 10.0.0.2
  kForwarded,      // Forwarded: for=203.0.113.7;proto=https, for="[2001:db8::1]:4711"
};

// The addresses that the field's values (each field line, in the order
// received) name, the first hop first. An element that names no address
// (for=unknown, an obfuscated name, garbage) is there as an unspecified
// address, so that a walk stops at it.
std::vector<boost::asio::ip::address> ForwardedAddresses(
    ForwardedField field, const std::vector<std::string_view>& values);

// The request's client: `peer` unless it is trusted; then, walking the
// forwarded addresses from the last, the first one not trusted. A walk
// that meets an element naming no address stops at the trusted hop after
// it; one that finds every hop trusted takes the first.
boost::asio::ip::address ClientOf(const boost::asio::ip::address& peer,
                                  const std::vector<AddressRange>& trusted,
                                  const std::vector<boost::asio::ip::address>& forwarded);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_FORWARDED_CLIENT_H_
