// Tells the service manager how the server is doing, as sd_notify(3) does,
// without its library: datagrams of "KEY=value" lines to the socket that
// $NOTIFY_SOCKET names (a path, or '@' for an abstract one). READY=1 once
// it listens, RELOADING=1 and READY=1 around a reload, STOPPING=1, and
// STATUS= lines that `systemctl status` shows. Without $NOTIFY_SOCKET it
// says nothing. Safe to use from several threads.
#ifndef TOOLS_AFFILIATE_SERVE_SERVICE_NOTIFIER_H_
#define TOOLS_AFFILIATE_SERVE_SERVICE_NOTIFIER_H_

#include <string>
#include <string_view>

namespace affiliate::serve {

class ServiceNotifier {
 public:
  // From $NOTIFY_SOCKET, which it then takes out of the environment.
  static ServiceNotifier FromEnvironment();
  explicit ServiceNotifier(std::string socket_path) : socket_path_(std::move(socket_path)) {}

  bool enabled() const { return !socket_path_.empty(); }
  // Sends `message` ("READY=1\nSTATUS=..."); a manager that is gone is no
  // failure of the server's.
  void Notify(std::string_view message) const;

  // CLOCK_MONOTONIC in microseconds, as RELOADING=1 carries it.
  static long long MonotonicMicroseconds();

 private:
  std::string socket_path_;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_SERVICE_NOTIFIER_H_
