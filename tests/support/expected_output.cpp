/*
 * Assembles the bytes and text that tests compare against, from a body, an ID or an encoded ID;
 * the order page embeds the order URL.
 */
#include "tests/support/expected_output.h"

#include <stdexcept>

#include "affiliate/output/build_settings.h"

namespace affiliate::testing {

std::string Stamped(const std::string& body, const std::string& id) {
  // The length is stored as one digit, so body "b" with ID "abc" gives "babc3aff".
  if (id.size() > 9) throw std::invalid_argument("an ID has at most 9 bytes");
  return body + id + static_cast<char>('0' + id.size()) + "aff";
}

std::string ExpectedOrderUrl(const std::string& encoded_id) {
  return std::string("https://") + AFFILIATE_RESELLER_HOST +
         "/softsell/nph-softsell.cgi?item=" + AFFILIATE_ITEM_CODE + "&affiliate=" + encoded_id;
}

std::string ExpectedOrderPage(const std::string& encoded_id) {
  return "<html><head>\n<meta http-equiv='Refresh' content='0;URL=" + ExpectedOrderUrl(encoded_id) +
         "'><title></title>\n</head><body></body></html>";
}

std::string PercentDecode(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' with fewer than two characters after it is copied as it stands; "%41" becomes "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

}  // namespace affiliate::testing
