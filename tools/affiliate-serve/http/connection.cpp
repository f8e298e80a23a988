#include "tools/affiliate-serve/http/connection.h"

#include <algorithm>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/beast/http/error.hpp>
#include <ctime>
#include <utility>

#include "affiliate/stamping/id_rules.h"
#include "affiliate/stamping/plan.h"
#include "serving/download_answer.h"
#include "serving/http_date.h"
#include "serving/request_target.h"
#include "tools/affiliate-serve/admission/address_range.h"
#include "tools/affiliate-serve/admission/forwarded_client.h"
#include "tools/affiliate-serve/config/listen_address.h"
#include "tools/affiliate-serve/http/response_head.h"
#include "tools/affiliate-serve/platform/socket_send.h"

namespace affiliate::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// How long a closing connection waits for the client to stop sending, so
// that the last response is not lost to a reset: each time for more, and
// in all, however slowly the client keeps sending.
constexpr std::chrono::seconds kLingerWait{2};
constexpr std::chrono::seconds kLingerTime{30};
constexpr size_t kLingerRead = 1024;
constexpr size_t kLongestLoggedField = 256;
// What a request for a file being written to is told: the file is opened
// again once its writer is done, or once it has been quiet for a second.
constexpr std::string_view kRetryAfterChange = "2";
// What a client over a connection limit is told: some of its downloads (or
// others') will have ended by then.
constexpr std::string_view kRetryAfterBusy = "5";
// Bodies from this size on go out in full packets only, as the file's
// stretches and the plan's bytes alternate.
constexpr uint64_t kCorkedBody = uint64_t{64} << 10;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

std::optional<std::string_view> Field(const http::request<http::empty_body>& request,
                                      http::field name) {
  const auto found = request.find(name);
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

std::string Logged(std::optional<std::string_view> field) {
  return field ? std::string(field->substr(0, kLongestLoggedField)) : std::string();
}

// The peer's address and port, or nothing for a socket already reset.
std::optional<asio::ip::tcp::endpoint> PeerOf(const asio::ip::tcp::socket& socket) {
  beast::error_code error;
  const asio::ip::tcp::endpoint endpoint = socket.remote_endpoint(error);
  if (error) return std::nullopt;
  return endpoint;
}

std::vector<std::string_view> FieldValues(const http::request<http::empty_body>& request,
                                          std::string_view name) {
  std::vector<std::string_view> values;
  const auto lines = request.equal_range(beast::string_view(name.data(), name.size()));
  for (auto line = lines.first; line != lines.second; ++line) {
    values.emplace_back(line->value().data(), line->value().size());
  }
  return values;
}

// The body [begin, end) of the plan over `file`, read now.
bool ReadBody(const ServedFile& file, const stamping::Plan& plan, uint64_t begin, uint64_t end,
              std::string* body) {
  for (const stamping::Piece& piece : stamping::PiecesOf(plan, begin, end)) {
    const size_t at = body->size();
    body->resize(at + piece.length);
    if (piece.bytes != nullptr) {
      std::copy(piece.bytes, piece.bytes + piece.length,
                body->begin() + static_cast<ptrdiff_t>(at));
    } else if (!file.Read(piece.offset, body->data() + at, piece.length).ok()) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The handlers below start asynchronous operations whose completions call
// them again. Asio never runs a completion inside the call that starts it,
// so the chain is a loop through the event loop, not recursion.
// NOLINTBEGIN(misc-no-recursion)

Connection::Connection(asio::ip::tcp::socket socket, ServerState& state,
                       ConnectionTracker::Ticket ticket, ListenerRole role, bool through_proxy)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      state_(state),
      ticket_(std::move(ticket)),
      role_(role),
      through_proxy_(through_proxy),
      turns_(asio::use_service<SendTurns>(
          asio::query(socket_.get_executor(), asio::execution::context))),
      place_(turns_.Join()),
      buffer_(state.catalog()->config.limits.max_header_bytes),
      catalog_(state.catalog()) {
  const std::optional<asio::ip::tcp::endpoint> peer = PeerOf(socket_);
  if (peer) peer_address_ = Unmapped(peer->address());
  peer_ = peer ? HostPortText(peer_address_.to_string(), peer->port()) : "unknown";
  state_.metrics().ConnectionOpened();
}

Connection::~Connection() {
  if (phase_ == Phase::kSending) LogCutResponse();
  state_.metrics().ConnectionClosed();
}

std::string_view Connection::Date(int64_t now) {
  if (now != date_second_) {
    date_second_ = now;
    date_text_ = FormatHttpDate(now);
  }
  return date_text_;
}

const Limits& Connection::limits() const { return catalog_->config.limits; }

void Connection::Start() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Begin(); });
}

void Connection::Refuse() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->AnswerRefusal(); });
}

void Connection::Begin() {
  catalog_ = state_.catalog();
  beast::error_code error;
  socket_.native_non_blocking(true, error);
  socket_.set_option(asio::ip::tcp::no_delay(true), error);
  if (error) {
    Close();
    return;
  }
  WaitForRequest();
}

void Connection::AnswerRefusal() {
  beast::error_code error;
  socket_.native_non_blocking(true, error);
  close_after_response_ = true;
  started_ = Clock::now();
  record_ = RequestRecord{};
  record_.client = peer_;
  AnswerText(503, "too many connections\n", true, kRetryAfterBusy);
}

void Connection::Drain() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->draining_ = true;
    if (self->phase_ == Phase::kWaiting && self->Idle()) self->Close();
  });
}

bool Connection::Idle() const {
  // A new connection's first request may be on its way already, and a
  // request that has begun is the client's to finish: both are answered
  // (within the header time), and the connection closed after.
  beast::error_code error;
  return !first_request_ && buffer_.size() == 0 && socket_.available(error) == 0 && !error;
}

void Connection::WaitForRequest() {
  phase_ = Phase::kWaiting;
  if (draining_ && Idle()) {
    Close();
    return;
  }
  if (buffer_.size() > 0) {
    ReadRequest();
    return;
  }
  SetDeadline(first_request_ ? limits().header_timeout : limits().idle_timeout);
  socket_.async_wait(asio::ip::tcp::socket::wait_read,
                     [self = shared_from_this()](const beast::error_code& error) {
                       if (error || self->phase_ != Phase::kWaiting) return;
                       self->ReadRequest();
                     });
}

void Connection::ReadRequest() {
  phase_ = Phase::kReading;
  // A connection's first request has its header time from the moment it
  // was accepted; later ones from their first byte.
  if (!first_request_) SetDeadline(limits().header_timeout);
  parser_.emplace();
  parser_->header_limit(static_cast<uint32_t>(limits().max_header_bytes));
  http::async_read_header(socket_, buffer_, *parser_,
                          [self = shared_from_this()](const beast::error_code& error, size_t) {
                            self->OnRequest(error);
                          });
}

void Connection::OnRequest(const beast::error_code& error) {
  if (phase_ != Phase::kReading) return;
  first_request_ = false;
  started_ = Clock::now();
  record_ = RequestRecord{};
  record_.client = peer_;
  if (error == http::error::header_limit || error == http::error::buffer_overflow) {
    // The parser takes the request line once it is whole (or, when the
    // line came in pieces, leaves all of the head in the buffer): with
    // neither, the line alone was too long.
    const http::request<http::empty_body>& request = parser_->get();
    record_.method = std::string(request.method_string());
    record_.target = std::string(request.target().substr(0, kLongestLoggedField));
    const auto received = buffer_.data();
    const std::string_view unparsed(static_cast<const char*>(received.data()), received.size());
    if (request.target().empty() && unparsed.find('\n') == std::string_view::npos) {
      AnswerText(414, "request target too long\n", true);
    } else {
      AnswerText(431, "request header fields too large\n", true);
    }
  } else if (error == http::error::end_of_stream || error == http::error::partial_message ||
             error == asio::error::eof || error == asio::error::connection_reset ||
             error == asio::error::operation_aborted) {
    Close();
  } else if (error) {
    AnswerText(400, "malformed request\n", true);
  } else {
    HandleRequest();
  }
}

void Connection::HandleRequest() {
  catalog_ = state_.catalog();
  const http::request<http::empty_body>& request = parser_->get();
  record_.method = std::string(request.method_string());
  const std::string_view target(request.target().data(), request.target().size());
  record_.target = std::string(target.substr(0, kLongestLoggedField));
  record_.user_agent = Logged(Field(request, http::field::user_agent));
  record_.referer = Logged(Field(request, http::field::referer));
  if (through_proxy_ && !ClaimForwardedClient()) {
    AnswerText(503, "too many downloads from one client\n", false, kRetryAfterBusy);
    return;
  }
  // A body, in any framing, would have to be read to find the next request:
  // refused, and the connection closed.
  const bool has_body = parser_->chunked() || request.count(http::field::transfer_encoding) != 0 ||
                        parser_->content_length().value_or(0) != 0;
  close_after_response_ = has_body || !request.keep_alive() || draining_;
  const http::verb method = request.method();
  if (method != http::verb::get && method != http::verb::head) {
    AnswerText(405, "only GET and HEAD are served\n", has_body);
    return;
  }
  if (has_body) {
    AnswerText(400, "a request with a body or Transfer-Encoding is refused\n", true);
    return;
  }
  if (request.version() >= 11 && request.count(http::field::host) == 0) {
    AnswerText(400, "a Host header is required\n", true);
    return;
  }
  if (request.count(http::field::host) > 1) {
    AnswerText(400, "more than one Host header\n", true);
    return;
  }
  const Target parsed = ParseTarget(target);
  switch (parsed.route) {
    case Route::kDownload:
      if (role_ == ListenerRole::kMetrics) break;
      AnswerDownload(parsed.product, parsed.id);
      return;
    case Route::kHealth:
      AnswerText(200, "ok\n");
      return;
    case Route::kMetrics:
      if (role_ == ListenerRole::kDownloads) break;
      AnswerText(200, state_.metrics().Render());
      return;
    case Route::kMalformed:
      AnswerText(400, "malformed request target: a bad escape, or a byte to escape\n");
      return;
    case Route::kNotFound:
      break;
  }
  AnswerText(404, "not found\n");
}

bool Connection::ClaimForwardedClient() {
  const http::request<http::empty_body>& request = parser_->get();
  const bool forwarded = catalog_->config.forwarded_field == ForwardedField::kForwarded;
  const std::vector<std::string_view> values =
      FieldValues(request, forwarded ? "Forwarded" : "X-Forwarded-For");
  const asio::ip::address client =
      ClientOf(peer_address_, catalog_->config.trusted_proxies,
               ForwardedAddresses(catalog_->config.forwarded_field, values));
  const std::string address = client.to_string();
  // A request that names no client is the proxy's own (a health check).
  if (client != peer_address_) {
    record_.client = address;
    record_.proxy = peer_;
  }
  client_slot_ = state_.connections().Claim(address, limits().max_connections_per_client);
  return client_slot_.valid();
}

void Connection::AnswerDownload(const std::string& product_name, const std::string& id) {
  text_body_.clear();
  const Product* product = catalog_->Find(product_name);
  if (product == nullptr) {
    AnswerText(404, "no such product\n");
    return;
  }
  record_.product = product->name;
  record_.id = id;
  record_.has_id = true;
  const stamping::Status valid = stamping::CheckId(id);
  if (!valid.ok()) {
    AnswerText(400, "bad ID: " + valid.message() + "\n");
    return;
  }
  if (!catalog_->Issued(id)) {
    AnswerText(404, "no such ID\n");
    return;
  }
  const std::shared_ptr<const ServedFile>& file = product->file;
  std::shared_ptr<const StampedVersion> stamped;
  const stamping::Status status = file->Stamp(id, &stamped);
  if (!status.ok()) {
    AnswerText(status.code() == stamping::ErrorCode::kBadId ? 400 : 500,
               "cannot stamp: " + status.message() + "\n");
    return;
  }
  const http::request<http::empty_body>& request = parser_->get();
  const bool head_only = request.method() == http::verb::head;
  const int64_t now = Now();
  // A file's time in the future (a clock set wrong) is sent as now: no
  // later than the response's Date.
  const int64_t last_modified = std::min(file->last_modified(), now);
  const std::string last_modified_text =
      last_modified == file->last_modified() ? file->last_modified_text() : std::string(Date(now));
  const Validators validators{stamped->etag, last_modified, now};
  const Conditions conditions{
      Field(request, http::field::if_match), Field(request, http::field::if_none_match),
      Field(request, http::field::if_modified_since),
      Field(request, http::field::if_unmodified_since), Field(request, http::field::if_range)};
  const DownloadAnswer answer =
      serve::AnswerDownload(head_only, conditions, Field(request, http::field::range), validators,
                            stamped->plan.new_size);
  const bool sends_body = !head_only && (answer.status == 200 || answer.status == 206);
  // A small body is read at once and sent from memory, in the head's
  // packet; checked after the reading, it is one version's.
  const bool small_body = sends_body && answer.end - answer.begin < kCorkedBody;
  std::string body;
  const bool read = !small_body || ReadBody(*file, stamped->plan, answer.begin, answer.end, &body);
  // Written to in place: nothing of it may go out until it is opened again.
  if (!file->Intact()) {
    AnswerText(503, "the file is being replaced; try again shortly\n", false, kRetryAfterChange);
    return;
  }
  if (!read) {
    AnswerText(500, "cannot read the file\n");
    return;
  }
  const DownloadFacts facts{stamped->etag, last_modified_text, catalog_->config.cache_control,
                            product->file_name, stamped->plan.new_size};
  ResponseHead head = DownloadHead(answer, facts, Date(now));
  SetPersistence(head, !close_after_response_, request.version());
  if (answer.status == 412 || answer.status == 416) {
    text_body_ = std::string(DownloadAnswerBody(answer.status));
  }
  if (answer.status == 206) {
    record_.range = std::to_string(answer.begin) + "-" + std::to_string(answer.end - 1);
  }
  record_.status = answer.status;
  file_ = file;
  stamped_ = std::move(stamped);
  if (small_body) {
    QueueHead(head, body);
  } else if (sends_body) {
    QueueHead(head, {});
    for (const stamping::Piece& piece :
         stamping::PiecesOf(stamped_->plan, answer.begin, answer.end)) {
      segments_.push_back({piece.bytes, piece.offset, piece.length, 0});
    }
  } else {
    QueueHead(head, head_only ? std::string_view() : text_body_);
  }
  sends_file_ = std::any_of(segments_.begin(), segments_.end(),
                            [](const Segment& segment) { return segment.bytes == nullptr; });
  if (sends_file_ && !HoldBackLastFileByte()) {
    Close();
    return;
  }
  segment_ = 0;
  segment_sent_ = 0;
  corked_ = answer.end - answer.begin >= kCorkedBody && sends_body;
  if (corked_) SetCorked(socket_.native_handle(), true);
  Transmit();
}

void Connection::QueueHead(ResponseHead& head, std::string_view body) {
  head_ = SerializeHead(head);
  const size_t head_bytes = head_.size();
  head_.append(body);
  segments_.clear();
  segments_.push_back(
      {reinterpret_cast<const uint8_t*>(head_.data()), 0, head_.size(), head_bytes});
}

bool Connection::HoldBackLastFileByte() {
  Segment& last = segments_.back();
  if (last.bytes != nullptr) return true;
  if (!file_->Read(last.offset + last.length - 1, &held_back_, 1).ok()) return false;
  --last.length;
  if (last.length == 0) segments_.pop_back();
  segments_.push_back({&held_back_, 0, 1, 0});
  return true;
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

void Connection::Linger() {
  if (phase_ != Phase::kLingering) {
    phase_ = Phase::kLingering;
    beast::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    linger_end_ = Clock::now() + kLingerTime;
  }
  SetDeadline(std::min<Clock::duration>(kLingerWait, linger_end_ - Clock::now()));
  buffer_.consume(buffer_.size());
  // The buffer holds no more than a request head: as small as 256 bytes.
  socket_.async_read_some(buffer_.prepare(std::min(kLingerRead, buffer_.max_size())),
                          [self = shared_from_this()](const beast::error_code& error, size_t) {
                            if (self->phase_ != Phase::kLingering) return;
                            if (error) {
                              self->Close();
                              return;
                            }
                            self->Linger();
                          });
}

void Connection::SetDeadline(Clock::duration after) {
  deadline_ = Clock::now() + after;
  // A pending wait that ends before the deadline looks again then.
  if (timer_waits_ > 0 && timer_.expiry() <= deadline_) return;
  timer_.expires_at(deadline_);
  ++timer_waits_;
  timer_.async_wait(
      [self = shared_from_this()](const beast::error_code& error) { self->OnTimer(error); });
}

void Connection::OnTimer(const beast::error_code& error) {
  --timer_waits_;
  if (error || phase_ == Phase::kClosed) return;
  if (Clock::now() < deadline_) {
    if (timer_waits_ == 0) SetDeadline(deadline_ - Clock::now());
    return;
  }
  if (phase_ == Phase::kReading && buffer_.size() > 0) {
    // Too slow to send its request: told so, if its socket takes it at once.
    ResponseHead head = BasicHead(408, Date(Now()));
    head.set(http::field::cache_control, "no-store");
    SetPersistence(head, false, 11);
    head.content_length(0);
    const std::string text = SerializeHead(head);
    SendBytes(socket_.native_handle(), reinterpret_cast<const uint8_t*>(text.data()), text.size(),
              false);
    record_ = RequestRecord{};
    record_.client = peer_;
    record_.status = 408;
    state_.metrics().CountRequest({}, 408);
    state_.log().Write(RequestLine(record_));
  }
  Close();
}

void Connection::LogCutResponse() {
  if (record_.status == 0) return;
  record_.complete = false;
  record_.duration_ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
  state_.metrics().CountRequest(record_.product, record_.status);
  state_.log().Write(RequestLine(record_));
  record_.status = 0;
}

void Connection::Close() {
  if (phase_ == Phase::kSending) LogCutResponse();
  phase_ = Phase::kClosed;
  client_slot_ = ConnectionTracker::ClientSlot();
  beast::error_code error;
  socket_.close(error);
  timer_.cancel();
  file_.reset();
  stamped_.reset();
  place_ = SendTurns::Place();
}

// NOLINTEND(misc-no-recursion)

}  // namespace affiliate::serve
