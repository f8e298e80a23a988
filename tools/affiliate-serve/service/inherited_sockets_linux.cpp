#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tools/affiliate-serve/service/inherited_sockets.h"

namespace affiliate::serve {

namespace {

// A whole number of digits only, below a million.
bool SmallNumber(const char* text, long* value) {
  const std::string_view digits(text);
  if (digits.empty() || digits.size() > 9) return false;
  long number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  *value = number;
  return true;
}

bool IsListeningStream(int fd, std::string* error) {
  int type = 0;
  int listening = 0;
  socklen_t length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
    *error = "descriptor " + std::to_string(fd) + " is not a socket: " + std::strerror(errno);
    return false;
  }
  length = sizeof listening;
  if (type != SOCK_STREAM || getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 ||
      listening == 0) {
    *error = "descriptor " + std::to_string(fd) + " is not a listening stream socket";
    return false;
  }
  return true;
}

}  // namespace

bool ParseListenEnvironment(const char* listen_pid, const char* listen_fds,
                            const char* listen_fdnames, long self,
                            std::vector<InheritedSocket>* sockets, std::string* error) {
  long pid = 0;
  if (listen_pid == nullptr || !SmallNumber(listen_pid, &pid) || pid != self) return true;
  long count = 0;
  if (listen_fds == nullptr || !SmallNumber(listen_fds, &count) || count > 64) {
    *error = "LISTEN_FDS is not a number of descriptors";
    return false;
  }
  std::string_view names = listen_fdnames != nullptr ? listen_fdnames : "";
  for (long i = 0; i < count; ++i) {
    const size_t colon = names.find(':');
    const std::string_view name = names.substr(0, colon);
    names = colon == std::string_view::npos ? std::string_view() : names.substr(colon + 1);
    sockets->push_back({kFirstInheritedDescriptor + static_cast<int>(i), std::string(name)});
  }
  return true;
}

bool TakeInheritedSockets(std::vector<InheritedSocket>* sockets, std::string* error) {
  const bool ok = ParseListenEnvironment(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"),
                                         std::getenv("LISTEN_FDNAMES"), static_cast<long>(getpid()),
                                         sockets, error);
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  if (!ok) return false;
  return std::all_of(sockets->begin(), sockets->end(), [error](const InheritedSocket& socket) {
    if (!IsListeningStream(socket.descriptor, error)) return false;
    const int flags = fcntl(socket.descriptor, F_GETFD);
    if (flags < 0 || fcntl(socket.descriptor, F_SETFD, flags | FD_CLOEXEC) != 0) {
      *error = "cannot set up descriptor " + std::to_string(socket.descriptor);
      return false;
    }
    return true;
  });
}

}  // namespace affiliate::serve
