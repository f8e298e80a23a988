// The header fields of a download answer, by name and value, for any host
// to put on the wire its own way: the server with Beast, the edge Worker
// with a Response. Date and the connection's own fields are the host's.
#ifndef SERVING_DOWNLOAD_FIELDS_H_
#define SERVING_DOWNLOAD_FIELDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "serving/download_answer.h"

namespace affiliate::serve {

struct HeaderField {
  std::string name;
  std::string value;
};

// What a download response says about the file it sends.
struct DownloadFacts {
  std::string_view etag;
  std::string_view last_modified;  // as an HTTP date
  std::string_view cache_control;
  std::string_view file_name;
  uint64_t size = 0;  // of the stamped file
};

// The fields of the answer, Content-Length included where it has a body:
// for 200 and 206 the answer's byte range, for 412 and 416 a line of text
// (and Cache-Control: no-store).
std::vector<HeaderField> DownloadFields(const DownloadAnswer& answer, const DownloadFacts& facts);

// The text a 412 or 416 answer carries; empty for the others.
std::string_view DownloadAnswerBody(unsigned status);

// "attachment; filename=..." with an ASCII fallback and, for other names,
// the UTF-8 form (RFC 6266).
std::string ContentDisposition(std::string_view file_name);

}  // namespace affiliate::serve

#endif  // SERVING_DOWNLOAD_FIELDS_H_
