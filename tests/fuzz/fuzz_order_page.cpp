// The order page for any ID: its URL decodes back to the ID, and the ID can
// neither end the attribute nor add markup.
#include <cstdlib>
#include <string>

#include "affiliate/output/order_page.h"
#include "affiliate/output/order_page_format.h"
#include "affiliate/output/query_encoding.h"
#include "tests/fuzz/fuzz_file.h"

namespace {

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;  // lower case is not what the page writes
}

// Undoes percent-encoding strictly, aborting on a malformed escape so that an encoder mistake
// can't pass as literal text.
std::string Decode(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    // For "%4", i + 2 equals the size 2 and this aborts; "%41" passes and gives 4 * 16 + 1 = 65,
    // the letter A.
    if (i + 2 >= text.size()) abort();
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) abort();
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace output = affiliate::output;
  // Starts zeroed, so an input shorter than the array leaves zero bytes behind it; input past
  // kMaxIdLength is ignored.
  affiliate::AffiliateId id{};
  for (size_t i = 0; i < size && i < affiliate::stamp::kMaxIdLength; ++i) {
    id.bytes[i] = static_cast<char>(data[i]);
  }
  const std::string id_text(id.bytes, affiliate::IdLength(id));

  char encoded[output::kEncodedIdCapacity];
  const std::string value(encoded, output::PercentEncodeId(id.bytes, id_text.size(), encoded));
  if (Decode(value) != id_text) abort();
  // Quotes, angle brackets, ampersands and spaces are outside this set. A percent sign may stay,
  // as Decode has already required two hex digits after each.
  if (value.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%") !=
      std::string::npos) {
    abort();
  }

  output::WriteOrderPage(affiliate::fuzzing::ScratchPath().c_str(), id);
  // Rebuilt from the value checked above and compared whole, so one extra, missing or differently
  // encoded byte in the page aborts.
  const std::string expected = std::string(output::kPageHead) + output::kRefreshOpening +
                               output::kOrderUrlBeforeId + value + output::kRefreshClosing +
                               output::kPageTail;
  if (affiliate::fuzzing::ReadScratch() != expected) abort();
  return 0;
}
