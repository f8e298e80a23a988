// The response heads the server sends, built with Beast's message types and
// serialized by Beast, so no header line is put together by hand.
#ifndef TOOLS_AFFILIATE_SERVE_RESPONSE_HEAD_H_
#define TOOLS_AFFILIATE_SERVE_RESPONSE_HEAD_H_

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/affiliate-serve/download_answer.h"

namespace affiliate::serve {

using ResponseHead = boost::beast::http::response<boost::beast::http::empty_body>;

// What a download response says about the file it sends.
struct DownloadFacts {
  std::string_view etag;
  std::string_view last_modified;  // as an HTTP date
  std::string_view cache_control;
  std::string_view file_name;
  uint64_t size = 0;  // of the stamped file
};

// A response with the fields every response has (Date, an HTTP date). The
// status line says HTTP/1.1 whatever the request's version, as RFC 9110
// wants of a server that speaks 1.1.
ResponseHead BasicHead(unsigned status, std::string_view date);

// The head of a download answer; its body (for 200 and 206) is the
// answer's byte range. An error (412, 416) is marked no-store, so that no
// cache keeps it for the download's lifetime.
ResponseHead DownloadHead(const DownloadAnswer& answer, const DownloadFacts& facts,
                          std::string_view date);

// Whether the connection stays open after the response: "close" when not,
// and an HTTP/1.0 client (`request_version` 10), which closes unless told
// otherwise, is told "keep-alive" when it does.
void SetPersistence(ResponseHead& head, bool keep_alive, unsigned request_version);

// "attachment; filename=..." with an ASCII fallback and, for other names,
// the UTF-8 form (RFC 6266).
std::string ContentDisposition(std::string_view file_name);

// The head as it goes on the wire.
std::string SerializeHead(ResponseHead& head);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_RESPONSE_HEAD_H_
