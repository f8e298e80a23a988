#include "tools/affiliate-serve/response_head.h"

#include <algorithm>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/serializer.hpp>

namespace affiliate::serve {

namespace http = boost::beast::http;

namespace {

// Beast 1.74 takes Boost's string_view.
boost::beast::string_view View(std::string_view text) { return {text.data(), text.size()}; }

bool IsPlainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x7F; });
}

}  // namespace

ResponseHead BasicHead(unsigned status, std::string_view date) {
  ResponseHead head{static_cast<http::status>(status), 11};
  head.set(http::field::date, View(date));
  return head;
}

std::string ContentDisposition(std::string_view file_name) {
  if (IsPlainAscii(file_name)) return "attachment; filename=\"" + std::string(file_name) + "\"";
  std::string fallback;
  std::string encoded;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    fallback += byte < 0x7F ? c : '_';
    if (plain) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kDigits[byte >> 4];
      encoded += kDigits[byte & 0xF];
    }
  }
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

ResponseHead DownloadHead(const DownloadAnswer& answer, const DownloadFacts& facts,
                          std::string_view date) {
  ResponseHead head = BasicHead(answer.status, date);
  head.set(http::field::etag, View(facts.etag));
  head.set(http::field::last_modified, View(facts.last_modified));
  head.set(http::field::cache_control,
           answer.status >= 400 ? "no-store" : View(facts.cache_control));
  head.set(http::field::accept_ranges, "bytes");
  switch (answer.status) {
    case 200:
    case 206:
      head.set(http::field::content_type, "application/octet-stream");
      head.set(http::field::content_disposition, ContentDisposition(facts.file_name));
      if (answer.status == 206) {
        head.set(http::field::content_range, "bytes " + std::to_string(answer.begin) + "-" +
                                                 std::to_string(answer.end - 1) + "/" +
                                                 std::to_string(facts.size));
      }
      head.content_length(answer.end - answer.begin);
      break;
    case 416:
      head.set(http::field::content_range, "bytes */" + std::to_string(facts.size));
      break;
    default:
      break;
  }
  return head;
}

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
