// The response heads the server sends, built with Beast's message types and
// written out as Beast's serializer writes them.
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

// A response with the fields every response has (Date, an HTTP date). The
// status line says HTTP/1.1 whatever the request's version, as RFC 9110
// wants of a server that speaks 1.1.
ResponseHead BasicHead(unsigned status, std::string_view date);

// The head of a download answer (serving/download_fields.h); its body, for
// 200 and 206, is the answer's byte range.
ResponseHead DownloadHead(const DownloadAnswer& answer, const DownloadFacts& facts,
                          std::string_view date);

// Whether the connection stays open after the response: "close" when not,
// and an HTTP/1.0 client (`request_version` 10), which closes unless told
// otherwise, is told "keep-alive" when it does.
void SetPersistence(ResponseHead& head, bool keep_alive, unsigned request_version);

// The head as it goes on the wire: the status line, each field in order,
// and the empty line.
std::string SerializeHead(const ResponseHead& head);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_RESPONSE_HEAD_H_
