// The address the order page of a stamped installation forwards to.
#ifndef AFFILIATE_STAMPING_ORDER_URL_H_
#define AFFILIATE_STAMPING_ORDER_URL_H_

#include <string>
#include <string_view>

namespace affiliate::stamping {

// The order URL with this build's reseller host and item code, and `id`
// (at most nine bytes, as the library reads it) percent-encoded as the
// page writes it.
std::string OrderUrl(std::string_view id);

}  // namespace affiliate::stamping

#endif  // AFFILIATE_STAMPING_ORDER_URL_H_
