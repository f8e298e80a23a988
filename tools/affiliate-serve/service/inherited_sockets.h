// Listening sockets that a service manager opened and handed over, as
// sd_listen_fds(3) takes them: from descriptor 3 on, $LISTEN_FDS of them,
// when $LISTEN_PID is this process; $LISTEN_FDNAMES names them. The
// sockets outlive the server, so a restart refuses no connection.
#ifndef TOOLS_AFFILIATE_SERVE_INHERITED_SOCKETS_H_
#define TOOLS_AFFILIATE_SERVE_INHERITED_SOCKETS_H_

#include <string>
#include <vector>

namespace affiliate::serve {

struct InheritedSocket {
  int descriptor = -1;
  std::string name;  // FileDescriptorName=; "metrics" for /metrics' own
};

constexpr int kFirstInheritedDescriptor = 3;

// What the three variables (each null when unset) hand to process `self`:
// nothing when LISTEN_PID is unset or another process's. `error` says
// what is wrong with variables that are this process's but malformed.
bool ParseListenEnvironment(const char* listen_pid, const char* listen_fds,
                            const char* listen_fdnames, long self,
                            std::vector<InheritedSocket>* sockets, std::string* error);

// The sockets handed to this process, each checked to be a listening
// stream socket and closed on exec; the variables are taken out of the
// environment.
bool TakeInheritedSockets(std::vector<InheritedSocket>* sockets, std::string* error);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_INHERITED_SOCKETS_H_
