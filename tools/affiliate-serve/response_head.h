// The response heads the server sends, built with Beast's message types and
// serialized by Beast, so no header line is put together by hand.
#ifndef TOOLS_AFFILIATE_SERVE_RESPONSE_HEAD_H_
#define TOOLS_AFFILIATE_SERVE_RESPONSE_HEAD_H_

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "serving/download_fields.h"

namespace affiliate::serve {

using ResponseHead = boost::beast::http::response<boost::beast::http::empty_body>;

// A response with the fields every response has (Date, an HTTP date),
// `version` as the request's (11 for HTTP/1.1).
ResponseHead BasicHead(unsigned status, unsigned version, std::string_view date);

// The head of a download answer (serving/download_fields.h); its body, for
// 200 and 206, is the answer's byte range.
ResponseHead DownloadHead(const DownloadAnswer& answer, const DownloadFacts& facts,
                          unsigned version, std::string_view date);

// The head as it goes on the wire.
std::string SerializeHead(ResponseHead& head);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_RESPONSE_HEAD_H_
