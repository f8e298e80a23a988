// The two files as they must come out, spelled out independently of the
// library's own constants so that a change to those shows up as a failure.
#ifndef TESTS_SUPPORT_EXPECTED_OUTPUT_H_
#define TESTS_SUPPORT_EXPECTED_OUTPUT_H_

#include <string>

namespace affiliate::testing {

// A setup body followed by the stamp of `id`.
std::string Stamped(const std::string& body, const std::string& id);

// The order URL for an already encoded ID, with this build's settings.
std::string ExpectedOrderUrl(const std::string& encoded_id);

// registr.htm for an already encoded ID.
std::string ExpectedOrderPage(const std::string& encoded_id);

// Undoes percent-encoding; what a server does with the query value.
std::string PercentDecode(const std::string& text);

}  // namespace affiliate::testing

#endif  // TESTS_SUPPORT_EXPECTED_OUTPUT_H_
