#include "tools/affiliate-serve/response_head.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/serializer.hpp>

namespace affiliate::serve {

namespace http = boost::beast::http;

namespace {

// Beast 1.74 takes Boost's string_view.
boost::beast::string_view View(std::string_view text) { return {text.data(), text.size()}; }

}  // namespace

ResponseHead BasicHead(unsigned status, std::string_view date) {
  // 11 is Beast's notation for HTTP/1.1; SerializeHead splits it into 1 and 1 again.
  ResponseHead head{static_cast<http::status>(status), 11};
  head.set(http::field::date, View(date));
  return head;
}

ResponseHead DownloadHead(const DownloadAnswer& answer, const DownloadFacts& facts,
                          std::string_view date) {
  ResponseHead head = BasicHead(answer.status, date);
  for (const HeaderField& field : DownloadFields(answer, facts)) {
    // set replaces a field of the same name, so a later one wins over the date set before.
    head.set(View(field.name), View(field.value));
  }
  return head;
}

// HTTP/1.1 connections persist by default, so only closing is said; an HTTP/1.0 client must be
// told of keep-alive.
void SetPersistence(ResponseHead& head, bool keep_alive, unsigned request_version) {
  if (!keep_alive) {
    head.set(http::field::connection, "close");
  } else if (request_version < 11) {
    head.set(http::field::connection, "keep-alive");
  }
}

std::string SerializeHead(ResponseHead& head) {
  http::response_serializer<http::empty_body> serializer{head};
  serializer.split(true);
  std::string text;
  boost::beast::error_code error;
  while (!serializer.is_header_done() && !error) {
    serializer.next(error, [&](boost::beast::error_code&, const auto& buffers) {
      text += boost::beast::buffers_to_string(buffers);
      serializer.consume(boost::asio::buffer_size(buffers));
    });
  }
  return text;
}

}  // namespace affiliate::serve
