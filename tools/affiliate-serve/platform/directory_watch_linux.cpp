#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

#include "tools/affiliate-serve/platform/directory_watch.h"

namespace affiliate::serve {

namespace {

// Room for many events with names up to the longest a file may have.
constexpr size_t kBufferSize = 64 * (sizeof(inotify_event) + 256);

constexpr uint32_t kWatched = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_TO |
                              IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;

}  // namespace

DirectoryWatch::DirectoryWatch(boost::asio::io_context& context)
    : descriptor_(context), buffer_(kBufferSize) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  boost::system::error_code error;
  descriptor_.assign(fd, error);
  if (error) close(fd);
}

DirectoryWatch::~DirectoryWatch() { Stop(); }

void DirectoryWatch::WatchOnly(const std::set<std::string>& directories) {
  if (!available()) return;
  const int fd = descriptor_.native_handle();
  for (auto watch = watches_.begin(); watch != watches_.end();) {
    if (directories.count(watch->first) != 0) {
      ++watch;
      continue;
    }
    inotify_rm_watch(fd, watch->second);
    directories_.erase(watch->second);
    watch = watches_.erase(watch);
  }
  for (const std::string& directory : directories) {
    if (watches_.count(directory) != 0) continue;
    const int wd = inotify_add_watch(fd, directory.c_str(), kWatched);
    if (wd < 0) continue;  // not there (yet): looking finds what appears
    watches_[directory] = wd;
    directories_[wd] = directory;
  }
}

void DirectoryWatch::Start(Handler handler) {
  handler_ = std::move(handler);
  if (available()) Read();
}

void DirectoryWatch::Stop() {
  boost::system::error_code ignored;
  descriptor_.close(ignored);
  watches_.clear();
  directories_.clear();
}

void DirectoryWatch::Read() {
  descriptor_.async_read_some(boost::asio::buffer(buffer_),
                              [this](const boost::system::error_code& error, size_t length) {
                                if (error) return;
                                Dispatch(length);
                                Read();
                              });
}

void DirectoryWatch::Dispatch(size_t length) {
  std::vector<Event> events;
  bool overflow = false;
  size_t at = 0;
  while (at + sizeof(inotify_event) <= length) {
    inotify_event header{};
    std::memcpy(&header, buffer_.data() + at, sizeof header);
    const char* name = buffer_.data() + at + sizeof header;
    at += sizeof header + header.len;
    if ((header.mask & IN_Q_OVERFLOW) != 0) overflow = true;
    const auto directory = directories_.find(header.wd);
    if (directory == directories_.end()) continue;
    if ((header.mask & IN_IGNORED) != 0) {
      // The directory went away: watched again once it is back.
      watches_.erase(directory->second);
      directories_.erase(directory);
      continue;
    }
    if (header.len == 0) continue;
    events.push_back({directory->second, std::string(name, strnlen(name, header.len)),
                      (header.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0});
  }
  if ((!events.empty() || overflow) && handler_) handler_(events, overflow);
}

}  // namespace affiliate::serve
