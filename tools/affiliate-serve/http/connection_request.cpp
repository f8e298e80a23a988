// Reading a request head and choosing its answer: the refusals of what is
// malformed or too large, the routes, and the client a trusted proxy names.
#include <boost/beast/http/error.hpp>
#include <vector>

#include "serving/request_target.h"
#include "tools/affiliate-serve/admission/forwarded_client.h"
#include "tools/affiliate-serve/http/connection.h"
#include "tools/affiliate-serve/http/request_fields.h"

namespace affiliate::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kLongestLoggedField = 256;
// What a client over a connection limit is told: some of its downloads (or
// others') will have ended by then.
constexpr std::string_view kRetryAfterBusy = "5";

std::string Logged(std::optional<std::string_view> field) {
  return field ? std::string(field->substr(0, kLongestLoggedField)) : std::string();
}

// A request line of HTTP/1.2 to 1.9 made HTTP/1.1's, in place: a later
// minor version is served as the highest this server speaks, where the
// parser would refuse it. False when the line is not one of those.
bool ServeAsHttp11(beast::flat_buffer& buffer) {
  const auto received = buffer.data();
  char* const data = static_cast<char*>(received.data());
  const std::string_view head(data, received.size());
  size_t end = head.find('\n');
  if (end == std::string_view::npos) return false;
  if (end > 0 && head[end - 1] == '\r') --end;
  const std::string_view line = head.substr(0, end);
  constexpr std::string_view kMajor = " HTTP/1.";
  if (line.size() < kMajor.size() + 1 ||
      line.substr(line.size() - kMajor.size() - 1, kMajor.size()) != kMajor) {
    return false;
  }
  char& minor = data[end - 1];
  if (minor < '2' || minor > '9') return false;
  minor = '1';
  return true;
}

}  // namespace

// The handlers below start asynchronous operations whose completions call
// them again. Asio never runs a completion inside the call that starts it,
// so the chain is a loop through the event loop, not recursion.
// NOLINTBEGIN(misc-no-recursion)

void Connection::AnswerRefusal() {
  beast::error_code error;
  socket_.native_non_blocking(true, error);
  close_after_response_ = true;
  started_ = Clock::now();
  record_ = RequestRecord{};
  record_.client = peer_;
  AnswerText(503, "too many connections\n", true, kRetryAfterBusy);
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
  } else if (error == http::error::bad_version && ServeAsHttp11(buffer_)) {
    ReadRequest();
  } else if (error) {
    AnswerText(400, "malformed request\n", true);
  } else {
    HandleRequest();
  }
}

void Connection::HandleRequest() {
  catalog_ = state_.catalog();
  limits_ = catalog_->config.limits;
  const http::request<http::empty_body>& request = parser_->get();
  record_.method = std::string(request.method_string());
  const std::string_view target(request.target().data(), request.target().size());
  record_.target = std::string(target.substr(0, kLongestLoggedField));
  record_.user_agent = Logged(Field(request, http::field::user_agent));
  record_.referer = Logged(Field(request, http::field::referer));
  const Target parsed = ParseTarget(target);
  const bool download = parsed.route == Route::kDownload && role_ != ListenerRole::kMetrics;
  if (through_proxy_ && !ClaimForwardedClient(download)) {
    // Logged with its product, as the download would have been.
    if (download && catalog_->Find(parsed.product) != nullptr) {
      record_.product = parsed.product;
      record_.id = parsed.id;
      record_.has_id = true;
    }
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

bool Connection::ClaimForwardedClient(bool download) {
  const http::request<http::empty_body>& request = parser_->get();
  const bool forwarded = catalog_->config.forwarded_field == ForwardedField::kForwarded;
  const std::string_view field_name = forwarded ? "Forwarded" : "X-Forwarded-For";
  const std::vector<std::string_view> values = FieldValues(request, field_name);
  const ForwardedClient client =
      ClientOf(peer_address_, catalog_->config.trusted_proxies,
               ForwardedAddresses(catalog_->config.forwarded_field, values));
  // A request that names no client is the proxy's own: fine for a health
  // check, but a download's client would share the proxy's limits with
  // every other.
  if (!client.named && download) WarnUnnamedClient(field_name, values);
  const std::string address = client.address.to_string();
  if (client.address != peer_address_) {
    record_.client = address;
    record_.proxy = peer_;
  }
  client_slot_ = state_.connections().Claim(address, limits().max_connections_per_client);
  return client_slot_.valid();
}

void Connection::WarnUnnamedClient(std::string_view field_name,
                                   const std::vector<std::string_view>& values) {
  state_.metrics().CountUnnamedClient();
  uint64_t held_back = 0;
  if (!state_.unnamed_client_warnings().Allow(Clock::now(), &held_back)) return;
  std::string value;
  for (const std::string_view line : values)
    value += (value.empty() ? "" : ", ") + std::string(line);
  state_.log().Write(
      "{\"event\":\"proxy_named_no_client\",\"proxy\":" + JsonString(peer_) +
      ",\"field\":" + JsonString(field_name) + ",\"value\":" +
      (values.empty() ? std::string("null") : JsonString(value.substr(0, kLongestLoggedField))) +
      ",\"unlogged_since_last\":" + std::to_string(held_back) +
      ",\"note\":\"taken as the proxy's own download, within its connection limit: have the proxy "
      "send the client's address\"}");
}

// NOLINTEND(misc-no-recursion)

}  // namespace affiliate::serve
