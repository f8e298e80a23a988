#include "tools/affiliate-serve/http/send_turns.h"

#include <algorithm>

namespace affiliate::serve {

namespace {

// Measured over loopback with the server on 4 cores and wrk on the other
// 11. With three connections per thread, turns of 1 to 2 MiB sent a 1 MiB
// file about a fifth faster than 256 KiB ones, and a 100 MiB file a
// quarter to a third; with fourteen, 256 KiB turns sent the 1 MiB file 1.7
// times as fast as 1 MiB turns. With four, 2 MiB turns (the round of 8 MiB)
// sent both files 6 to 10% faster than 1 MiB turns; with sixteen, 512 KiB
// turns were 3 to 6% faster than 256 KiB ones.
constexpr uint64_t kRoundBytes = uint64_t{8} << 20;
constexpr uint64_t kShortestTurn = uint64_t{256} << 10;
constexpr uint64_t kLongestTurn = uint64_t{2} << 20;
// Long enough that a sendfile call mostly ends when the socket's buffer is
// full, not when the turn is. Over loopback with the server on 2 cores
// and four threads, 16 connections each, turns of 4, 8, 16 and 32 MiB
// sent a 100 MiB file at 1.01, 1.04, 1.04 to 1.09 and 1.06 times nginx's
// throughput, against 0.91 to 0.97 with the rule's 512 KiB; at 3 cores,
// 4 and 32 MiB gave 1.06 and 1.09. The server's cores sent fewer of the
// packets themselves: what is queued beyond the client's window goes out
// as the client takes it, in the client's time. On 4 and 15 cores the
// length made no difference, nor did more than 4 MiB at 16 connections.
constexpr uint64_t kLongResponseTurn = uint64_t{32} << 20;

}  // namespace

boost::asio::execution_context::id SendTurns::id;

uint64_t TurnBytesFor(size_t connections, uint64_t response_left) {
  if (response_left > kRoundBytes) return kLongResponseTurn;
  return std::clamp<uint64_t>(kRoundBytes / std::max<size_t>(connections, 1), kShortestTurn,
                              kLongestTurn);
}

SendTurns::Place& SendTurns::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    Release();
    turns_ = other.turns_;
    other.turns_ = nullptr;
  }
  return *this;
}

void SendTurns::Place::Release() {
  if (turns_ != nullptr) --turns_->connections_;
  turns_ = nullptr;
}

}  // namespace affiliate::serve
