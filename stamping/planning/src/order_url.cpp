#include "affiliate/stamping/order_url.h"

#include <algorithm>

#include "affiliate/output/order_page_format.h"
#include "affiliate/output/query_encoding.h"
#include "affiliate/stamp/stamp_format.h"

namespace affiliate::stamping {

std::string OrderUrl(std::string_view id) {
  // The same encoder as the page, which takes at most a stamp's worth.
  char encoded[output::kEncodedIdCapacity];
  const size_t length = std::min(id.size(), stamp::kMaxIdLength);
  const size_t encoded_length = output::PercentEncodeId(id.data(), length, encoded);
  return std::string(output::kOrderUrlBeforeId) + std::string(encoded, encoded_length);
}

}  // namespace affiliate::stamping
