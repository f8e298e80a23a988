// The listening server: accepts connections within the limits, reloads the
// configuration and the product files on SIGHUP, and on SIGTERM (or SIGINT)
// stops accepting and lets the downloads in flight finish within the grace
// period. Runs on the threads of an IoPool.
#ifndef TOOLS_AFFILIATE_SERVE_SERVER_H_
#define TOOLS_AFFILIATE_SERVE_SERVER_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <string>

#include "tools/affiliate-serve/config.h"
#include "tools/affiliate-serve/io_pool.h"
#include "tools/affiliate-serve/server_state.h"

namespace affiliate::serve {

class Server {
 public:
  // Reads the configuration again, for a reload.
  using ConfigReader = std::function<bool(Config* config, std::string* error)>;

  Server(IoPool& pool, ServerState& state, ConfigReader read_config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool Listen(const boost::asio::ip::tcp::endpoint& endpoint, std::string* error);
  // The address it listens on, with the port it got.
  std::string address() const;
  void Start();

 private:
  void Accept();
  void OnAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
  void WaitForSignal();
  void Reload();
  void Shutdown();
  void Finish();

  IoPool& pool_;
  ServerState& state_;
  ConfigReader read_config_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::signal_set signals_;
  boost::asio::steady_timer grace_;
  boost::asio::steady_timer accept_pause_;
  boost::asio::thread_pool loader_{1};
  bool stopping_ = false;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_SERVER_H_
