// HTTP dates (RFC 9110, section 5.6.7): written in the preferred form, read
// in all three forms a recipient must accept.
#ifndef SERVING_HTTP_DATE_H_
#define SERVING_HTTP_DATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace affiliate::serve {

// "Sun, 06 Nov 1994 08:49:37 GMT" for seconds since 1970 (UTC).
std::string FormatHttpDate(int64_t unix_seconds);

// IMF-fixdate, the obsolete RFC 850 form and asctime's; nothing for
// anything else. `now` places RFC 850's two-digit years.
std::optional<int64_t> ParseHttpDate(std::string_view text, int64_t now);

}  // namespace affiliate::serve

#endif  // SERVING_HTTP_DATE_H_
