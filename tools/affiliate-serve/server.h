// The listening server: accepts connections within the limits on each of
// its listeners (its own sockets, or ones a service manager handed over),
// reloads the configuration and the product files on SIGHUP, takes up
// product files replaced under it, and on SIGTERM (or SIGINT) stops
// accepting and lets the downloads in flight finish within the grace
// period, telling the service manager each step. Runs on the threads of an
// IoPool.
#ifndef TOOLS_AFFILIATE_SERVE_SERVER_H_
#define TOOLS_AFFILIATE_SERVE_SERVER_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/affiliate-serve/catalog/file_refresher.h"
#include "tools/affiliate-serve/catalog/server_state.h"
#include "tools/affiliate-serve/config/config.h"
#include "tools/affiliate-serve/http/connection.h"
#include "tools/affiliate-serve/io_pool.h"
#include "tools/affiliate-serve/service/service_notifier.h"

namespace affiliate::serve {

class Server {
 public:
  // Reads the configuration again, for a reload.
  using ConfigReader = std::function<bool(Config* config, std::string* error)>;

  // `pool`, `state` and `notifier` must outlive the server; the connections
  // that the pool still holds when the server is destroyed call it no more.
  Server(IoPool& pool, ServerState& state, ConfigReader read_config,
         const ServiceNotifier& notifier);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // A listener of its own on `endpoint`.
  bool Listen(const boost::asio::ip::tcp::endpoint& endpoint, ListenerRole role,
              std::string* error);
  // A listening socket handed over, which it then owns (its copy of it).
  bool Adopt(int descriptor, ListenerRole role, std::string* error);
  // The address the first listener of `role` listens on, with the port it
  // got; empty when there is none.
  std::string address(ListenerRole role) const;
  // Accepts on every listener and tells the service manager it is ready.
  void Start();

  // Over the connection limits, this many connections at a time are told
  // so (503); more are closed unanswered.
  static constexpr size_t kMaxRefusals = 64;
  // /metrics' own listener takes this many connections at once.
  static constexpr size_t kMetricsConnections = 16;

 private:
  struct Listener {
    Listener(boost::asio::io_context& context, ListenerRole its_role)
        : acceptor(context), pause(context), role(its_role) {}
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer pause;
    ListenerRole role;
  };

  void Accept(Listener& listener);
  void OnAccept(Listener& listener, const boost::system::error_code& error,
                boost::asio::ip::tcp::socket socket);
  void WaitForSignal();
  void Reload();
  void Shutdown();
  void OnDrained();
  void Stop(size_t abandoned);
  size_t OpenConnections();

  IoPool& pool_;
  ServerState& state_;
  ConfigReader read_config_;
  const ServiceNotifier& notifier_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  boost::asio::signal_set signals_;
  boost::asio::steady_timer grace_;
  // Reads configurations and product files off the serving threads, one at
  // a time: the only thread that replaces the catalog.
  boost::asio::thread_pool loader_{1};
  FileRefresher refresher_;
  int trackers_drained_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_SERVER_H_
