#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>

#include "tools/affiliate-serve/platform/socket_send.h"

namespace affiliate::serve {

namespace {

SendResult FromReturn(ssize_t sent) {
  if (sent > 0) return {SendOutcome::kSent, static_cast<size_t>(sent)};
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return {SendOutcome::kWouldBlock, 0};
  }
  return {SendOutcome::kFailed, 0};
}

}  // namespace

SendResult SendBytes(int socket, const uint8_t* data, size_t length, bool more) {
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  return FromReturn(send(socket, data, length, flags));
}

SendResult SendFileRange(int socket, int file, uint64_t offset, size_t length) {
  auto position = static_cast<off_t>(offset);
  const ssize_t sent = sendfile(socket, file, &position, length);
  if (sent == 0 && length > 0) return {SendOutcome::kFileEnded, 0};
  return FromReturn(sent);
}

void SetCorked(int socket, bool corked) {
  const int value = corked ? 1 : 0;
  setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

}  // namespace affiliate::serve
