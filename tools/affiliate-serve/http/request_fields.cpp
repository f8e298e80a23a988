#include "tools/affiliate-serve/http/request_fields.h"

namespace affiliate::serve {

std::optional<std::string_view> Field(const RequestHead& request, boost::beast::http::field name) {
  const auto found = request.find(name);
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

std::vector<std::string_view> FieldValues(const RequestHead& request, std::string_view name) {
  std::vector<std::string_view> values;
  const auto lines = request.equal_range(boost::beast::string_view(name.data(), name.size()));
  for (auto line = lines.first; line != lines.second; ++line) {
    values.emplace_back(line->value().data(), line->value().size());
  }
  return values;
}

}  // namespace affiliate::serve
