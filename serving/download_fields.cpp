/*
 * Builds the header list for an answer whose status and byte range are already decided. The fields
 * common to all statuses come first, then those the status calls for. The length of an error text
 * is taken from DownloadAnswerBody, so a host must send exactly that text.
 */
#include "serving/download_fields.h"

#include <algorithm>

namespace affiliate::serve {

namespace {

bool IsPlainAscii(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and pass the test.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x7F; });
}

}  // namespace

std::string ContentDisposition(std::string_view file_name) {
  if (IsPlainAscii(file_name)) return "attachment; filename=\"" + std::string(file_name) + "\"";
  std::string fallback;
  std::string encoded;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    // Both forms grow byte by byte, so a two-byte letter leaves two underscores: the bytes C3 A9
    // before ".exe" give "__.exe" here and "%C3%A9.exe" in encoded.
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

std::string_view DownloadAnswerBody(unsigned status) {
  switch (status) {
    case 412:
      return "precondition failed\n";
    case 416:
      return "range not satisfiable\n";
    default:
      return {};
  }
}

std::vector<HeaderField> DownloadFields(const DownloadAnswer& answer, const DownloadFacts& facts) {
  std::vector<HeaderField> fields = {
      {"ETag", std::string(facts.etag)},
      {"Last-Modified", std::string(facts.last_modified)},
      // An error (412, 416) is no answer for a cache to keep for the
      // download's lifetime.
      {"Cache-Control", answer.status >= 400 ? "no-store" : std::string(facts.cache_control)},
      {"Accept-Ranges", "bytes"},
  };
  switch (answer.status) {
    case 200:
    case 206:
      fields.push_back({"Content-Type", "application/octet-stream"});
      fields.push_back({"Content-Disposition", ContentDisposition(facts.file_name)});
      if (answer.status == 206) {
        // Content-Range names the last byte itself, hence end - 1: [0, 500) of 1000 gives "bytes
        // 0-499/1000". A 206 needs end above begin; an end of 0 would wrap.
        fields.push_back({"Content-Range", "bytes " + std::to_string(answer.begin) + "-" +
                                               std::to_string(answer.end - 1) + "/" +
                                               std::to_string(facts.size)});
      }
      fields.push_back({"Content-Length", std::to_string(answer.end - answer.begin)});
      break;
    case 416:
      fields.push_back({"Content-Range", "bytes */" + std::to_string(facts.size)});
      break;
    default:
      break;
  }
  const std::string_view body = DownloadAnswerBody(answer.status);
  // A 304 has no text and so gets no Content-Length; 200 and 206 got theirs above.
  if (!body.empty()) fields.push_back({"Content-Length", std::to_string(body.size())});
  return fields;
}

}  // namespace affiliate::serve
