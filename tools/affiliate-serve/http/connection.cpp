// The connection's life: from its start through the wait for each request,
// the deadlines of every phase and the linger after its last response, to
// its close.
#include "tools/affiliate-serve/http/connection.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <ctime>
#include <utility>

#include "serving/http_date.h"
#include "tools/affiliate-serve/admission/address_range.h"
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

// The peer's address and port, or nothing for a socket already reset.
std::optional<asio::ip::tcp::endpoint> PeerOf(const asio::ip::tcp::socket& socket) {
  beast::error_code error;
  const asio::ip::tcp::endpoint endpoint = socket.remote_endpoint(error);
  if (error) return std::nullopt;
  return endpoint;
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

int64_t Connection::Now() { return static_cast<int64_t>(std::time(nullptr)); }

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
