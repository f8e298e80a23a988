/*
 * Parses address ranges from text and tests addresses against them. Both families go through one
 * 16-byte form, so masking and comparing work on bytes alone. Unmapped is applied both when a
 * range is parsed and when an address is tested, so a mapped IPv4 address and its plain form match
 * the same ranges.
 */
#include "tools/affiliate-serve/admission/address_range.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "serving/field_text.h"

namespace affiliate::serve {

namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

// The address's bytes, IPv4 ones in the first four.
std::array<uint8_t, 16> BytesOf(const address& ip) {
  std::array<uint8_t, 16> bytes{};
  if (ip.is_v4()) {
    const address_v4::bytes_type v4 = ip.to_v4().to_bytes();
    std::copy(v4.begin(), v4.end(), bytes.begin());
  } else {
    const address_v6::bytes_type v6 = ip.to_v6().to_bytes();
    std::copy(v6.begin(), v6.end(), bytes.begin());
  }
  return bytes;
}

bool SamePrefix(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b,
                unsigned prefix) {
  for (unsigned bit = 0; bit < prefix; bit += 8) {
    const unsigned bits = std::min(8U, prefix - bit);
    // Prefix 20 compares two whole bytes with mask 0xFF, then the top 4 bits of the third: 0xFF00
    // >> 4 is 0x0FF0, cut to 0xF0. Prefix 0 compares nothing and matches.
    const auto mask = static_cast<uint8_t>(0xFF00U >> bits);
    if (((a[bit / 8] ^ b[bit / 8]) & mask) != 0) return false;
  }
  return true;
}

address Masked(const address& ip, unsigned prefix) {
  std::array<uint8_t, 16> bytes = BytesOf(ip);
  for (unsigned bit = 0; bit < 128; bit += 8) {
    const unsigned kept = prefix > bit ? std::min(8U, prefix - bit) : 0;
    bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] & (0xFF00U >> kept));
  }
  if (ip.is_v4()) return address_v4({bytes[0], bytes[1], bytes[2], bytes[3]});
  address_v6::bytes_type v6{};
  std::copy(bytes.begin(), bytes.end(), v6.begin());
  return address_v6(v6);
}

}  // namespace

address Unmapped(const address& ip) {
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  }
  return ip;
}

bool ParseAddressRange(std::string_view text, AddressRange* range) {
  const size_t slash = text.find('/');
  boost::system::error_code error;
  const address base = Unmapped(boost::asio::ip::make_address(text.substr(0, slash), error));
  if (error) return false;
  // The limit follows the unmapped address, so a mapped IPv4 address takes a prefix of at most 32.
  const unsigned longest = base.is_v4() ? 32 : 128;
  unsigned prefix = longest;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    // Three digits keep the number below 1000, so it cannot overflow before the range check.
    if (digits.empty() || digits.size() > 3) return false;
    prefix = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      prefix = prefix * 10 + static_cast<unsigned>(c - '0');
    }
    if (prefix > longest) return false;
  }
  *range = {Masked(base, prefix), prefix};
  return true;
}

bool ParseAddressRanges(std::string_view text, std::vector<AddressRange>* ranges,
                        std::string* error) {
  // Empty text is an empty list and a comma at the very end adds nothing, but an empty item before
  // a comma fails. Ranges parsed before a failing item stay in `ranges`.
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = TrimWhitespace(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    AddressRange range;
    if (!ParseAddressRange(item, &range)) {
      *error = "\"" + std::string(item) + "\" is not an ADDRESS or ADDRESS/PREFIX";
      return false;
    }
    ranges->push_back(range);
  }
  return true;
}

bool InRange(const AddressRange& range, const address& ip) {
  const address plain = Unmapped(ip);
  if (plain.is_v4() != range.base.is_v4()) return false;
  return SamePrefix(BytesOf(plain), BytesOf(range.base), range.prefix);
}

bool InAnyRange(const std::vector<AddressRange>& ranges, const address& ip) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const AddressRange& range) { return InRange(range, ip); });
}

}  // namespace affiliate::serve
