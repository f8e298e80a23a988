// The server's threads: one io_context each, so that a connection's
// handlers run on one thread without locks, and the threads share nothing
// but the accepted connections handed out in turn.
#ifndef TOOLS_AFFILIATE_SERVE_IO_POOL_H_
#define TOOLS_AFFILIATE_SERVE_IO_POOL_H_

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace affiliate::serve {

class IoPool {
 public:
  explicit IoPool(unsigned threads);

  // Where the acceptor, the signals and the timers of the server live.
  boost::asio::io_context& first() { return *contexts_.front(); }
  // The context for the next connection, in turn; from one thread only.
  boost::asio::io_context& next();

  // What to do with an exception that escaped a handler.
  using FailureReport = std::function<void(std::string_view what)>;

  // Runs every context, each on a thread of its own (this one for the
  // first), until Stop. An exception that escapes a handler is reported
  // and the context goes on running: one failed handler must not end the
  // server.
  void Run(const FailureReport& report);
  void Stop();

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<Guard> guards_;
  size_t next_ = 0;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_IO_POOL_H_
