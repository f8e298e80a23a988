#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tools/affiliate-serve/service/service_notifier.h"

namespace affiliate::serve {

ServiceNotifier ServiceNotifier::FromEnvironment() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  std::string socket_path = path != nullptr ? path : "";
  unsetenv("NOTIFY_SOCKET");
  return ServiceNotifier(socket_path);
}

void ServiceNotifier::Notify(std::string_view message) const {
  sockaddr_un address{};
  if (socket_path_.empty() || socket_path_.size() >= sizeof address.sun_path) return;
  if (socket_path_[0] != '/' && socket_path_[0] != '@') return;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path_.data(), socket_path_.size());
  // An abstract socket's name starts with a zero byte, written '@'.
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_path_.size());
  sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
         reinterpret_cast<const sockaddr*>(&address), length);
  close(fd);
}

long long ServiceNotifier::MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace affiliate::serve
