// What goes out: a response's head and body segments, sent in the thread's
// turns (the file's stretches with sendfile, the rest from memory), cut
// short once the file sent from changes, and logged and counted at the end.
#include <algorithm>
#include <boost/asio/post.hpp>
#include <utility>

#include "tools/affiliate-serve/http/connection.h"
#include "tools/affiliate-serve/http/response_head.h"
#include "tools/affiliate-serve/platform/socket_send.h"

namespace affiliate::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

// The handlers below start asynchronous operations whose completions call
// them again. Asio never runs a completion inside the call that starts it,
// so the chain is a loop through the event loop, not recursion.
// NOLINTBEGIN(misc-no-recursion)

void Connection::QueueHead(ResponseHead& head, std::string_view body) {
  head_ = SerializeHead(head);
  const size_t head_bytes = head_.size();
  head_.append(body);
  segments_.clear();
  segments_.push_back(
      {reinterpret_cast<const uint8_t*>(head_.data()), 0, head_.size(), head_bytes});
}

void Connection::AnswerText(unsigned status, std::string body, bool close,
                            std::string_view retry_after) {
  close_after_response_ = close_after_response_ || close;
  const bool head_only =
      parser_ && parser_->is_header_done() && parser_->get().method() == http::verb::head;
  const unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
  ResponseHead head = BasicHead(status, Date(Now()));
  head.set(http::field::content_type, "text/plain; charset=utf-8");
  if (status == 405) head.set(http::field::allow, "GET, HEAD");
  if (!retry_after.empty()) {
    head.set(http::field::retry_after, beast::string_view(retry_after.data(), retry_after.size()));
  }
  // Health, metrics and errors alike: nothing for a cache to keep.
  head.set(http::field::cache_control, "no-store");
  head.content_length(body.size());
  SetPersistence(head, !close_after_response_, version);
  record_.status = status;
  text_body_ = std::move(body);
  file_.reset();
  stamped_.reset();
  sends_file_ = false;
  QueueHead(head, head_only ? std::string_view() : text_body_);
  segment_ = 0;
  segment_sent_ = 0;
  Transmit();
}

bool Connection::FileUnchanged() const { return !sends_file_ || file_->Intact(); }

void Connection::Transmit() {
  if (phase_ == Phase::kClosed) return;
  if (phase_ != Phase::kSending) {
    phase_ = Phase::kSending;
    SetDeadline(limits().send_timeout);
  }
  // Every turn (the first one was checked as it was answered), and once
  // more before the body's last piece, which is sent from memory: a file
  // written to meanwhile cuts the response short, so that no client ever
  // holds a whole response of mixed bytes.
  if ((segment_ > 0 || segment_sent_ > 0) && !FileUnchanged()) {
    Close();
    return;
  }
  const int socket = socket_.native_handle();
  // Bytes sent before the thread's other connections get their turn; a
  // sendfile call asks for no more than is left of it.
  uint64_t response_left = 0;
  for (size_t index = segment_; index < segments_.size(); ++index) {
    response_left += segments_[index].length;
  }
  uint64_t budget = turns_.TurnBytes(response_left - std::min(response_left, segment_sent_));
  while (segment_ < segments_.size()) {
    const Segment& segment = segments_[segment_];
    const uint64_t left = segment.length - segment_sent_;
    if (left == 0) {
      ++segment_;
      segment_sent_ = 0;
      continue;
    }
    if (segment_ + 1 == segments_.size() && segment_sent_ == 0 && !FileUnchanged()) {
      Close();
      return;
    }
    if (budget == 0) {
      asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Transmit(); });
      return;
    }
    const bool more = segment_ + 1 < segments_.size();
    const auto requested =
        static_cast<size_t>(segment.bytes != nullptr ? left : std::min(left, budget));
    const SendResult result =
        segment.bytes != nullptr
            ? SendBytes(socket, segment.bytes + segment_sent_, requested, more)
            : SendFileRange(socket, file_->descriptor(), segment.offset + segment_sent_, requested);
    if (result.outcome == SendOutcome::kSent) {
      const uint64_t before = segment_sent_;
      segment_sent_ += result.bytes;
      budget -= std::min<uint64_t>(budget, result.bytes);
      const uint64_t body_bytes =
          std::max(segment_sent_, segment.head_bytes) - std::max(before, segment.head_bytes);
      if (body_bytes > 0) {
        record_.bytes_sent += body_bytes;
        state_.metrics().CountBytes(body_bytes);
      }
      SetDeadline(limits().send_timeout);
    }
    // Only a full buffer waits for the system to wake us. A short write is
    // tried again at once: while it was made, the client (over loopback or
    // a fast link, on another core) has often taken more, and waiting for
    // the buffer to drain by a third leaves the connection idle meanwhile.
    if (result.outcome == SendOutcome::kWouldBlock) {
      socket_.async_wait(asio::ip::tcp::socket::wait_write,
                         [self = shared_from_this()](const beast::error_code& error) {
                           if (error) {
                             self->Close();
                             return;
                           }
                           self->Transmit();
                         });
      return;
    }
    if (result.outcome != SendOutcome::kSent) {
      Close();
      return;
    }
  }
  FinishResponse();
}

void Connection::FinishResponse() {
  if (corked_) SetCorked(socket_.native_handle(), false);
  corked_ = false;
  record_.duration_ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
  state_.metrics().CountRequest(record_.product, record_.status);
  if (!record_.product.empty() && record_.method == "GET") {
    state_.metrics().CountCompletedDownload(record_.product, record_.status);
  }
  state_.log().Write(RequestLine(record_));
  record_.status = 0;
  client_slot_ = ConnectionTracker::ClientSlot();
  file_.reset();
  stamped_.reset();
  sends_file_ = false;
  segments_.clear();
  // Kept between requests, the memory of a small body would stay with
  // every idle connection.
  head_ = std::string();
  parser_.reset();
  if (close_after_response_ || draining_) {
    Linger();
    return;
  }
  WaitForRequest();
}

void Connection::LogCutResponse() {
  if (record_.status == 0) return;
  record_.complete = false;
  record_.duration_ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
  state_.metrics().CountRequest(record_.product, record_.status);
  state_.log().Write(RequestLine(record_));
  record_.status = 0;
}

// NOLINTEND(misc-no-recursion)

}  // namespace affiliate::serve
