#include "tools/affiliate-serve/http/response_head.h"

#include <charconv>

namespace affiliate::serve {

namespace http = boost::beast::http;

namespace {

// Beast 1.74 takes Boost's string_view.
boost::beast::string_view View(std::string_view text) { return {text.data(), text.size()}; }

}  // namespace

ResponseHead BasicHead(unsigned status, std::string_view date) {
  ResponseHead head{static_cast<http::status>(status), 11};
  head.set(http::field::date, View(date));
  return head;
}

ResponseHead DownloadHead(const DownloadAnswer& answer, const DownloadFacts& facts,
                          std::string_view date) {
  ResponseHead head = BasicHead(answer.status, date);
  for (const HeaderField& field : DownloadFields(answer, facts)) {
    head.set(View(field.name), View(field.value));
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

std::string SerializeHead(const ResponseHead& head) {
  // What Beast's serializer writes, taken from the fields at once: the
  // serializer's buffer sequences cost more than the rest of a request.
  std::string text;
  text.reserve(512);
  char digits[8];
  text += "HTTP/";
  text += static_cast<char>('0' + head.version() / 10);
  text += '.';
  text += static_cast<char>('0' + head.version() % 10);
  text += ' ';
  const auto code = std::to_chars(digits, digits + sizeof digits, head.result_int());
  text.append(digits, code.ptr);
  text += ' ';
  const boost::beast::string_view reason = head.reason();
  text.append(reason.data(), reason.size());
  text += "\r\n";
  for (const auto& field : head) {
    text.append(field.name_string().data(), field.name_string().size());
    text += ": ";
    text.append(field.value().data(), field.value().size());
    text += "\r\n";
  }
  text += "\r\n";
  return text;
}

}  // namespace affiliate::serve
