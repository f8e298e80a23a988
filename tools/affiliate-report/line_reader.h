// The lines of a log file, plain or gzip-compressed (rotated logs, whole or
// concatenated), or of standard input, read in large blocks with zlib.
// Each line comes with the padding simdjson reads past its end.
#ifndef TOOLS_AFFILIATE_REPORT_LINE_READER_H_
#define TOOLS_AFFILIATE_REPORT_LINE_READER_H_

#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace affiliate::report {

class LineReader {
 public:
  // Reads the file descriptor `fd`, which it closes; `name` is for errors.
  LineReader(int fd, std::string name);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, without its newline; false at the end or on an error.
  // The view holds until the next call. A last line without a newline is
  // given as it is, a line longer than a mebibyte as its first mebibyte or
  // more (which is no JSON).
  bool Next(std::string_view& line);
  // Why the reading stopped early: empty at a clean end.
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }

 private:
  bool Fill();

  gzFile file_ = nullptr;
  std::string name_;
  std::string error_;
  std::vector<char> buffer_;
  size_t begin_ = 0;  // of the unread bytes in buffer_
  size_t end_ = 0;
  bool eof_ = false;
  bool discarding_ = false;  // the rest of a line too long to keep
};

}  // namespace affiliate::report

#endif  // TOOLS_AFFILIATE_REPORT_LINE_READER_H_
