#include "tools/affiliate-report/line_reader.h"

#include <simdjson.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace affiliate::report {

namespace {

constexpr size_t kBlock = size_t{1} << 20;
// Far longer than any line the server writes (it cuts targets and user
// agents short): memory stays bounded whatever the input.
constexpr size_t kLongestLine = size_t{1} << 20;

}  // namespace

LineReader::LineReader(int fd, std::string name)
    : name_(std::move(name)), buffer_(2 * kBlock + simdjson::SIMDJSON_PADDING) {
  // gzdopen reads a file that is not gzip as it is.
  file_ = gzdopen(fd, "rb");
  if (file_ == nullptr) {
    close(fd);
    error_ = "cannot read it";
    eof_ = true;
    return;
  }
  gzbuffer(file_, static_cast<unsigned>(kBlock));
}

LineReader::~LineReader() {
  if (file_ != nullptr) gzclose(file_);
}

// Moves the unread bytes to the front and reads behind them; grows the
// buffer for a line longer than it.
bool LineReader::Fill() {
  if (eof_) return false;
  const size_t unread = end_ - begin_;
  if (begin_ > 0) std::memmove(buffer_.data(), buffer_.data() + begin_, unread);
  begin_ = 0;
  end_ = unread;
  if (buffer_.size() - simdjson::SIMDJSON_PADDING - end_ < kBlock) {
    buffer_.resize(buffer_.size() + kBlock);
  }
  const int got = gzread(file_, buffer_.data() + end_, static_cast<unsigned>(kBlock));
  if (got <= 0) {
    // A gzip file cut short ends with Z_BUF_ERROR ("unexpected end of file").
    int code = Z_OK;
    const char* message = gzerror(file_, &code);
    if (code != Z_OK) error_ = message;
    eof_ = true;
    return false;
  }
  end_ += static_cast<size_t>(got);
  return true;
}

bool LineReader::Next(std::string_view& line) {
  size_t searched = begin_;
  for (;;) {
    const void* newline = std::memchr(buffer_.data() + searched, '\n', end_ - searched);
    if (newline != nullptr) {
      const auto at = static_cast<size_t>(static_cast<const char*>(newline) - buffer_.data());
      const size_t begin = std::exchange(begin_, at + 1);
      if (std::exchange(discarding_, false)) {  // the end of a line too long
        searched = begin_;
        continue;
      }
      line = std::string_view(buffer_.data() + begin, at - begin);
      return true;
    }
    if (discarding_) {
      begin_ = end_;
    } else if (end_ - begin_ >= kLongestLine) {
      // No log line is this long: its head is given, for the caller to find
      // it bad, and the rest is passed over unread.
      line = std::string_view(buffer_.data() + begin_, end_ - begin_);
      begin_ = end_;
      discarding_ = true;
      return true;
    }
    const size_t offset = end_ - begin_;
    if (!Fill()) break;
    searched = offset;
  }
  if (discarding_ || begin_ == end_) return false;
  // The last line, without a newline (a log cut as it was written).
  std::memset(buffer_.data() + end_, ' ', simdjson::SIMDJSON_PADDING);
  line = std::string_view(buffer_.data() + begin_, end_ - begin_);
  begin_ = end_;
  return true;
}

}  // namespace affiliate::report
