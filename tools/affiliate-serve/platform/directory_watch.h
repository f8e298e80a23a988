// Tells when files in some directories are created, written, closed after
// writing, renamed or removed, so that a product's file replaced under the
// server is taken up without a signal. Linux's inotify, read on an Asio
// context; where it is not to be had, the server still finds changes by
// looking, only later.
#ifndef TOOLS_AFFILIATE_SERVE_DIRECTORY_WATCH_H_
#define TOOLS_AFFILIATE_SERVE_DIRECTORY_WATCH_H_

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace affiliate::serve {

class DirectoryWatch {
 public:
  struct Event {
    std::string directory;
    std::string name;
    bool writer_done = false;  // closed after writing, or renamed into place
  };
  // `overflow`: events were lost, and anything may have changed.
  using Handler = std::function<void(const std::vector<Event>& events, bool overflow)>;

  explicit DirectoryWatch(boost::asio::io_context& context);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  bool available() const { return descriptor_.is_open(); }
  // Watches these directories (those that exist) and no others.
  void WatchOnly(const std::set<std::string>& directories);
  // Calls `handler` on the context for every batch of events, until Stop.
  void Start(Handler handler);
  void Stop();

 private:
  void Read();
  void Dispatch(size_t length);

  boost::asio::posix::stream_descriptor descriptor_;
  std::map<std::string, int> watches_;      // directory -> watch descriptor
  std::map<int, std::string> directories_;  // the reverse
  std::vector<char> buffer_;
  Handler handler_;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_DIRECTORY_WATCH_H_
