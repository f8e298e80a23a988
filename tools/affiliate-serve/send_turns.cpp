#include "tools/affiliate-serve/send_turns.h"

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
// As much as a socket's buffer holds (the system's default largest). Over
// loopback with the server on 2 or 3 cores, turns this long sent a 100 MiB
// file at 64 connections 2 to 19% faster than the 512 to 630 KiB ones of
// the rule, and 4 to 6% faster at 16: what the buffer holds beyond the
// client's window goes out as the client takes it, in the client's time,
// and the server's cores sent fewer packets per request themselves. On 15
// cores shared with the clients it made no difference.
constexpr uint64_t kLongResponseTurn = uint64_t{4} << 20;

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
