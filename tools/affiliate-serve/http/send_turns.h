// How many bytes a connection sends in one turn before the other
// connections on its thread get theirs. A thread's connections share one
// round of bytes: a few of them take long turns, which cost fewer calls
// and trips through the event loop per byte; many take short ones, so
// that none waits so long for its next turn that its socket runs dry.
// A response with more than a round left takes a long turn, however many
// share the thread, and mostly ends when its socket's buffer is full.
// Kept per event loop, as an Asio service of its context.
#ifndef TOOLS_AFFILIATE_SERVE_SEND_TURNS_H_
#define TOOLS_AFFILIATE_SERVE_SEND_TURNS_H_

#include <atomic>
#include <boost/asio/execution_context.hpp>
#include <cstddef>
#include <cstdint>

namespace affiliate::serve {

// The turn of one of `connections` on a thread, with `response_left`
// bytes still to send.
uint64_t TurnBytesFor(size_t connections, uint64_t response_left);

class SendTurns final : public boost::asio::execution_context::service {
 public:
  using key_type = SendTurns;
  static boost::asio::execution_context::id id;  // NOLINT(readability-identifier-naming)

  explicit SendTurns(boost::asio::execution_context& owner) : service(owner) {}

  // A connection's place on the thread, counted while held.
  class Place {
   public:
    Place() = default;
    explicit Place(SendTurns* turns) : turns_(turns) { ++turns_->connections_; }
    ~Place() { Release(); }
    Place(Place&& other) noexcept : turns_(other.turns_) { other.turns_ = nullptr; }
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    void Release();
    SendTurns* turns_ = nullptr;
  };

  Place Join() { return Place(this); }
  uint64_t TurnBytes(uint64_t response_left) const {
    return TurnBytesFor(connections_.load(std::memory_order_relaxed), response_left);
  }

 private:
  void shutdown() override {}

  // One thread's, but atomic all the same: a connection joins on the
  // accepting thread and leaves on its own.
  std::atomic<size_t> connections_{0};
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_SEND_TURNS_H_
