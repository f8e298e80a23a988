// The listening server: accepts connections within the limits, reloads the
// configuration and the product files on SIGHUP, takes up product files
// replaced under it, and on SIGTERM (or SIGINT) stops accepting and lets
// the downloads in flight finish within the grace period. Runs on the
// threads of an IoPool.
#ifndef TOOLS_AFFILIATE_SERVE_SERVER_H_
#define TOOLS_AFFILIATE_SERVE_SERVER_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <string>

#include "tools/affiliate-serve/config.h"
#include "tools/affiliate-serve/file_refresher.h"
#include "tools/affiliate-serve/io_pool.h"
#include "tools/affiliate-serve/server_state.h"

namespace affiliate::serve {

class Server {
 public:
  // Reads the configuration again, for a reload.
  using ConfigReader = std::function<bool(Config* config, std::string* error)>;

  // `pool` and `state` must outlive the server; the connections that the
  // pool still holds when the server is destroyed call it no more.
  Server(IoPool& pool, ServerState& state, ConfigReader read_config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool Listen(const boost::asio::ip::tcp::endpoint& endpoint, std::string* error);
  // The address it listens on, with the port it got.
  std::string address() const;
  void Start();

  // Over the connection limits, this many connections at a time are told
  // so (503); more are closed unanswered.
  static constexpr size_t kMaxRefusals = 64;

 private:
  void Accept();
  void OnAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
  void WaitForSignal();
  void Reload();
  void Shutdown();
  void Stop(size_t abandoned);

  IoPool& pool_;
  ServerState& state_;
  ConfigReader read_config_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::signal_set signals_;
  boost::asio::steady_timer grace_;
  boost::asio::steady_timer accept_pause_;
  // Reads configurations and product files off the serving threads, one at
  // a time: the only thread that replaces the catalog.
  boost::asio::thread_pool loader_{1};
  FileRefresher refresher_;
  bool stopping_ = false;
  bool stopped_ = false;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_SERVER_H_
