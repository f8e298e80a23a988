// Networks of addresses as the configuration names them ("10.0.0.0/8",
// "::1"), for telling a trusted proxy from anyone else.
#ifndef TOOLS_AFFILIATE_SERVE_ADDRESS_RANGE_H_
#define TOOLS_AFFILIATE_SERVE_ADDRESS_RANGE_H_

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace affiliate::serve {

struct AddressRange {
  boost::asio::ip::address base;  // the bits past the prefix cleared
  unsigned prefix = 0;            // bits that must match: 32 or 128 for one address
};

// An IPv4 address mapped into IPv6 (::ffff:192.0.2.1), as a socket bound
// to [::] sees IPv4 clients, as the IPv4 address it is; others unchanged.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& ip);

// "ADDRESS" or "ADDRESS/PREFIX", IPv6 without brackets.
bool ParseAddressRange(std::string_view text, AddressRange* range);

// A list of ranges separated by commas (and blanks); `error` names the
// first one that is not a range.
bool ParseAddressRanges(std::string_view text, std::vector<AddressRange>* ranges,
                        std::string* error);

bool InRange(const AddressRange& range, const boost::asio::ip::address& ip);
bool InAnyRange(const std::vector<AddressRange>& ranges, const boost::asio::ip::address& ip);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_ADDRESS_RANGE_H_
