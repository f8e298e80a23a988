// One client connection: reads request heads with Beast's parser within the
// configured limits and times, answers downloads by sending the original
// file's unchanged stretches with sendfile and the plan's bytes from
// memory, and keeps the connection alive between requests. A download
// whose file is written to under it is cut short, never finished with
// bytes of two versions.
//
// Its parts, one file each: its life and times (connection.cpp), reading a
// request and choosing the answer (connection_request.cpp), a download's
// answer (connection_download.cpp), and sending (connection_send.cpp).
#ifndef TOOLS_AFFILIATE_SERVE_CONNECTION_H_
#define TOOLS_AFFILIATE_SERVE_CONNECTION_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
// GCC 12 optimising sanitized code warns of a boost::optional "maybe used
// uninitialized" inside Beast's parser, wrongly: not for our code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/affiliate-serve/admission/connection_tracker.h"
#include "tools/affiliate-serve/catalog/server_state.h"
#include "tools/affiliate-serve/http/response_head.h"
#include "tools/affiliate-serve/http/send_turns.h"
#include "tools/affiliate-serve/service/access_log.h"

namespace affiliate::serve {

// What a listener's connections are answered: downloads and /healthz,
// /metrics too unless it has a listener of its own.
enum class ListenerRole { kAll, kDownloads, kMetrics };

class Connection final : public Drainable, public std::enable_shared_from_this<Connection> {
 public:
  // The socket's executor must run one handler at a time (an io_context of
  // one thread, or a strand). Every handler runs there, Start's and
  // Refuse's too, from whichever thread calls them. `through_proxy`: the
  // peer is a trusted proxy, whose requests name their clients, each
  // counted for the connection limits while its response is under way.
  Connection(boost::asio::ip::tcp::socket socket, ServerState& state,
             ConnectionTracker::Ticket ticket, ListenerRole role, bool through_proxy);
  // A response still under way (the event loop ended at a shutdown's end)
  // gets its log line, as cut short.
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start();
  // Answers 503 at once and closes: the connection is over a limit.
  void Refuse();
  // Closes the connection if idle between requests; otherwise answers the
  // request under way (a new connection's first too) and closes after it.
  void Drain() override;

 private:
  enum class Phase { kWaiting, kReading, kSending, kLingering, kClosed };

  // What goes out, in order: the head (with a body held in memory), then
  // the body's pieces.
  struct Segment {
    const uint8_t* bytes = nullptr;  // null: the file's bytes at `offset`
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t head_bytes = 0;  // the first bytes, of the head, not counted as body
  };

  void Begin();
  void AnswerRefusal();
  // Between requests with nothing of the next one received: a connection
  // a shutdown may close.
  bool Idle() const;
  void WaitForRequest();
  void ReadRequest();
  void OnRequest(const boost::beast::error_code& error);
  void HandleRequest();
  // The client a trusted proxy names, in the log and within the limits:
  // false when it has too many requests under way already.
  bool ClaimForwardedClient();
  void AnswerDownload(const std::string& product_name, const std::string& id);
  void AnswerText(unsigned status, std::string body, bool close = false,
                  std::string_view retry_after = {});
  // The serialized head, and `body` after it in the same segment.
  void QueueHead(ResponseHead& head, std::string_view body);
  // Keeps the body's last byte back when it comes from the file, to be
  // sent from memory once the file is known to be unchanged.
  bool HoldBackLastFileByte();
  void Transmit();
  // Whether what is left may still go out: false once the file sent from
  // changed.
  bool FileUnchanged() const;
  void FinishResponse();
  void Linger();
  void SetDeadline(std::chrono::steady_clock::duration after);
  void OnTimer(const boost::beast::error_code& error);
  void Close();
  void LogCutResponse();
  const Limits& limits() const;
  // The time in whole seconds, as Date and Last-Modified give it.
  static int64_t Now();
  // The Date of a response sent at `now`, formatted once a second.
  std::string_view Date(int64_t now);

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  ServerState& state_;
  ConnectionTracker::Ticket ticket_;
  ListenerRole role_;
  bool through_proxy_;
  SendTurns& turns_;        // of this connection's thread
  SendTurns::Place place_;  // counted there until closed
  boost::asio::ip::address peer_address_;
  std::string peer_;                           // address:port
  ConnectionTracker::ClientSlot client_slot_;  // a forwarded client's, while answered
  Phase phase_ = Phase::kWaiting;
  bool first_request_ = true;
  bool draining_ = false;
  bool close_after_response_ = false;
  bool corked_ = false;
  int timer_waits_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::steady_clock::time_point linger_end_;
  int64_t date_second_ = -1;
  std::string date_text_;

  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;

  // The response under way and everything it sends from.
  std::shared_ptr<const Catalog> catalog_;
  std::shared_ptr<const ServedFile> file_;
  std::shared_ptr<const StampedVersion> stamped_;
  std::string head_;
  std::string text_body_;
  std::vector<Segment> segments_;
  size_t segment_ = 0;
  uint64_t segment_sent_ = 0;
  bool sends_file_ = false;  // some of the body comes from file_
  uint8_t held_back_ = 0;    // the body's last byte, when the file's
  RequestRecord record_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_CONNECTION_H_
