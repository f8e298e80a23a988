#include "tools/affiliate-serve/admission/forwarded_client.h"

#include <string>

#include "serving/field_text.h"

namespace affiliate::serve {

namespace {

using boost::asio::ip::address;

// The list's elements, split at commas outside quoted strings.
std::vector<std::string_view> Elements(std::string_view value) {
  std::vector<std::string_view> elements;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] == '\\' && quoted) {
      ++i;
    } else if (i < value.size() && value[i] == '"') {
      quoted = !quoted;
    } else if (i == value.size() || (value[i] == ',' && !quoted)) {
      const std::string_view element = TrimWhitespace(value.substr(start, i - start));
      if (!element.empty()) elements.push_back(element);
      start = i + 1;
    }
  }
  return elements;
}

// "192.0.2.1", "192.0.2.1:80", "2001:db8::1", "[2001:db8::1]" or
// "[2001:db8::1]:80"; an unspecified address for anything else.
address NodeAddress(std::string_view node) {
  std::string_view host = node;
  if (!node.empty() && node.front() == '[') {
    const size_t close = node.find(']');
    if (close == std::string_view::npos) return {};
    host = node.substr(1, close - 1);
  } else if (node.find(':') == node.rfind(':')) {
    host = node.substr(0, node.find(':'));  // IPv4, perhaps with a port
  }
  boost::system::error_code error;
  const address parsed = boost::asio::ip::make_address(host, error);
  return error ? address() : Unmapped(parsed);
}

// The node of an element's for= parameter, without its quotes.
address ForParameter(std::string_view element) {
  while (!element.empty()) {
    const size_t semicolon = element.find(';');
    const std::string_view pair = TrimWhitespace(element.substr(0, semicolon));
    element =
        semicolon == std::string_view::npos ? std::string_view() : element.substr(semicolon + 1);
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    if (!EqualsIgnoringCase(TrimWhitespace(pair.substr(0, equals)), "for")) continue;
    std::string_view node = TrimWhitespace(pair.substr(equals + 1));
    if (node.size() >= 2 && node.front() == '"' && node.back() == '"') {
      node = node.substr(1, node.size() - 2);
    }
    return NodeAddress(node);
  }
  return {};
}

}  // namespace

std::vector<address> ForwardedAddresses(ForwardedField field,
                                        const std::vector<std::string_view>& values) {
  std::vector<address> addresses;
  for (const std::string_view value : values) {
    for (const std::string_view element : Elements(value)) {
      addresses.push_back(field == ForwardedField::kForwarded ? ForParameter(element)
                                                              : NodeAddress(element));
    }
  }
  return addresses;
}

address ClientOf(const address& peer, const std::vector<AddressRange>& trusted,
                 const std::vector<address>& forwarded) {
  address client = Unmapped(peer);
  if (!InAnyRange(trusted, client)) return client;
  for (auto hop = forwarded.rbegin(); hop != forwarded.rend(); ++hop) {
    if (hop->is_unspecified()) return client;
    client = *hop;
    if (!InAnyRange(trusted, client)) return client;
  }
  return client;
}

}  // namespace affiliate::serve
