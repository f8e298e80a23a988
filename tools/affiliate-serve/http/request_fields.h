// Header fields of a request head, as the connection reads them.
#ifndef TOOLS_AFFILIATE_SERVE_HTTP_REQUEST_FIELDS_H_
#define TOOLS_AFFILIATE_SERVE_HTTP_REQUEST_FIELDS_H_

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace affiliate::serve {

using RequestHead = boost::beast::http::request<boost::beast::http::empty_body>;

// The value of the field's first line, if it has one.
std::optional<std::string_view> Field(const RequestHead& request, boost::beast::http::field name);

// Every line's value of the field `name`, in the order received.
std::vector<std::string_view> FieldValues(const RequestHead& request, std::string_view name);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_HTTP_REQUEST_FIELDS_H_
