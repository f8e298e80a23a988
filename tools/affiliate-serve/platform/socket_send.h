// Sending on a non-blocking socket: bytes from memory, and stretches of a
// file that go from the page cache to the socket without passing through
// this process (sendfile). Linux only, like the server.
#ifndef TOOLS_AFFILIATE_SERVE_SOCKET_SEND_H_
#define TOOLS_AFFILIATE_SERVE_SOCKET_SEND_H_

#include <cstddef>
#include <cstdint>

namespace affiliate::serve {

enum class SendOutcome {
  kSent,        // `bytes` went out (at least one)
  kWouldBlock,  // the socket's buffer is full: wait until it is writable
  kFailed,      // the peer is gone, or the socket failed
  kFileEnded,   // the file is shorter than it was: it was changed in place
};

struct SendResult {
  SendOutcome outcome = SendOutcome::kFailed;
  size_t bytes = 0;
};

// `more`: further data follows at once, so a short write need not go out
// as a packet of its own.
SendResult SendBytes(int socket, const uint8_t* data, size_t length, bool more);

SendResult SendFileRange(int socket, int file, uint64_t offset, size_t length);

// While corked, the system sends only full packets; uncorking sends the
// rest at once.
void SetCorked(int socket, bool corked);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_SOCKET_SEND_H_
