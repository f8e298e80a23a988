// Telling the client behind a trusted proxy: the configuration's address
// ranges, the forwarded fields' addresses, and the walk from the last hop.
#include "tools/affiliate-serve/admission/forwarded_client.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/affiliate-serve/admission/address_range.h"

namespace affiliate::serve {
namespace {

using boost::asio::ip::address;
using boost::asio::ip::make_address;

std::vector<AddressRange> Ranges(std::string_view text) {
  std::vector<AddressRange> ranges;
  std::string error;
  EXPECT_TRUE(ParseAddressRanges(text, &ranges, &error)) << text << ": " << error;
  return ranges;
}

TEST(AddressRange, MatchesWithinItsPrefixAndNoFurther) {
  const struct {
    const char* range;
    const char* address;
    bool in;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "10.255.255.255", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"192.168.1.0/25", "192.168.1.127", true},  // the last address of the half
      {"192.168.1.0/25", "192.168.1.128", false},
      {"192.168.1.77/24", "192.168.1.1", true},  // bits past the prefix do not count
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},  // a family matches only itself
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      {"::1", "::1", true},
      {"127.0.0.0/8", "::ffff:127.0.0.9", true},  // as a socket bound to [::] sees IPv4
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InAnyRange(Ranges(c.range), Unmapped(make_address(c.address))), c.in)
        << c.range << " " << c.address;
  }
}

TEST(AddressRange, RefusesWhatIsNoRange) {
  for (const char* text : {"", "127.0.0.1/33", "::1/129", "10.0.0.0/", "10.0.0.0/8x", "/8",
                           "localhost", "[::1]", "10.0.0.0/-1", "10.0.0.0/08 8"}) {
    AddressRange range;
    EXPECT_FALSE(ParseAddressRange(text, &range)) << text;
  }
  std::vector<AddressRange> ranges;
  std::string error;
  EXPECT_FALSE(ParseAddressRanges("127.0.0.1, nonsense, ::1", &ranges, &error));
  EXPECT_NE(error.find("nonsense"), std::string::npos) << error;
  std::vector<AddressRange> listed;
  EXPECT_TRUE(ParseAddressRanges(" 127.0.0.1 ,::1,10.0.0.0/8 ", &listed, &error)) << error;
  EXPECT_EQ(listed.size(), 3U);
}

std::string AddressText(const address& ip) { return ip.is_unspecified() ? "-" : ip.to_string(); }

TEST(ForwardedClient, ReadsTheAddressesEachFieldNames) {
  const struct {
    ForwardedField field;
    std::vector<std::string_view> values;
    std::vector<std::string> addresses;
  } cases[] = {
      {ForwardedField::kXForwardedFor, {"203.0.113.7, 10.0.0.2"}, {"203.0.113.7", "10.0.0.2"}},
      {ForwardedField::kXForwardedFor, {"203.0.113.7", "10.0.0.2"}, {"203.0.113.7", "10.0.0.2"}},
      {ForwardedField::kXForwardedFor,
       {"203.0.113.7:4711, [2001:db8::1]:80, 2001:db8::2, [2001:db8::3]"},
       {"203.0.113.7", "2001:db8::1", "2001:db8::2", "2001:db8::3"}},
      {ForwardedField::kXForwardedFor, {"unknown, ,garbage, 10.0.0.2"}, {"-", "-", "10.0.0.2"}},
      {ForwardedField::kXForwardedFor, {"::ffff:198.51.100.4"}, {"198.51.100.4"}},
      {ForwardedField::kForwarded,
       {R"(for=203.0.113.7;proto=https, For="[2001:db8::1]:4711")"},
       {"203.0.113.7", "2001:db8::1"}},
      {ForwardedField::kForwarded, {R"(proto=https;for=10.0.0.2;by=10.0.0.1)"}, {"10.0.0.2"}},
      // A comma inside a quoted value does not split the element.
      {ForwardedField::kForwarded,
       {R"(for="_hidden, odd";proto=http, for=10.0.0.2)"},
       {"-", "10.0.0.2"}},
      {ForwardedField::kForwarded, {"for=unknown", "proto=https"}, {"-", "-"}},
      {ForwardedField::kForwarded, {R"(for="[2001:db8::1)"}, {"-"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const address& ip : ForwardedAddresses(c.field, c.values)) got.push_back(AddressText(ip));
    EXPECT_EQ(got, c.addresses) << c.values.front();
  }
}

TEST(ForwardedClient, IsTheLastHopThatIsNotTrusted) {
  const std::vector<AddressRange> trusted = Ranges("127.0.0.1, 10.0.0.0/8");
  const auto client = [&](const char* peer, std::string_view forwarded) {
    const std::vector<std::string_view> values =
        forwarded.empty() ? std::vector<std::string_view>{} : std::vector{forwarded};
    return AddressText(ClientOf(make_address(peer), trusted,
                                ForwardedAddresses(ForwardedField::kXForwardedFor, values)));
  };
  // What a client writes itself comes first, and is passed over.
  EXPECT_EQ(client("127.0.0.1", "198.51.100.4, 203.0.113.7"), "203.0.113.7");
  // Proxies behind proxies: trusted hops are walked past.
  EXPECT_EQ(client("127.0.0.1", "198.51.100.4, 203.0.113.7, 10.1.2.3"), "203.0.113.7");
  // An untrusted peer is the client, whatever it writes.
  EXPECT_EQ(client("192.0.2.50", "203.0.113.7"), "192.0.2.50");
  // A trusted peer that names nobody is the client itself.
  EXPECT_EQ(client("127.0.0.1", ""), "127.0.0.1");
  // A hop that names no address stops the walk at the trusted hop after it.
  EXPECT_EQ(client("127.0.0.1", "203.0.113.7, unknown, 10.1.2.3"), "10.1.2.3");
  // Every hop trusted: the first one.
  EXPECT_EQ(client("127.0.0.1", "10.0.0.5, 10.0.0.6"), "10.0.0.5");
  // A mapped IPv4 peer is the IPv4 address it is.
  EXPECT_EQ(client("::ffff:127.0.0.1", "203.0.113.7"), "203.0.113.7");
}

}  // namespace
}  // namespace affiliate::serve
