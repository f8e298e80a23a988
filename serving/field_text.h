// Small helpers for reading header field values.
#ifndef SERVING_FIELD_TEXT_H_
#define SERVING_FIELD_TEXT_H_

#include <string_view>

namespace affiliate::serve {

// Without the spaces and tabs around it.
std::string_view TrimWhitespace(std::string_view text);

// ASCII letters compared without case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace affiliate::serve

#endif  // SERVING_FIELD_TEXT_H_
