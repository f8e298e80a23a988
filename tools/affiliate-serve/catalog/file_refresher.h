// Takes up a product's file that changed on disk, with no signal: watches
// the products' directories, looks at each file's path once a second as
// well (a watch can miss a change: a directory behind a replaced link, lost
// events), and opens a changed file again once FileChange says so, on the
// loader's thread. The new version replaces the old in the catalog;
// downloads under way keep the version they started on. Runs on one
// context, like the server's signals.
#ifndef TOOLS_AFFILIATE_SERVE_FILE_REFRESHER_H_
#define TOOLS_AFFILIATE_SERVE_FILE_REFRESHER_H_

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/affiliate-serve/catalog/catalog.h"
#include "tools/affiliate-serve/catalog/file_change.h"
#include "tools/affiliate-serve/catalog/server_state.h"
#include "tools/affiliate-serve/platform/directory_watch.h"

namespace affiliate::serve {

class FileRefresher {
 public:
  // Loads go to `loader`, which must outlive every load it was given (join
  // it before destroying this).
  FileRefresher(boost::asio::io_context& context, boost::asio::thread_pool& loader,
                ServerState& state);
  FileRefresher(const FileRefresher&) = delete;
  FileRefresher& operator=(const FileRefresher&) = delete;

  // Both on the context.
  void Start();
  void Stop();
  // The catalog was replaced (a reload): watch what it names.
  void CatalogChanged();

  static constexpr std::chrono::seconds kLookInterval{1};

 private:
  using Clock = FileChange::Clock;

  void LookAtAll();
  void OnEvents(const std::vector<DirectoryWatch::Event>& events, bool overflow);
  void LookAt(const Product& product, bool writer_done, Clock::time_point now);
  void Load(const Product& product);
  void OnLoaded(const std::string& product, const std::optional<FileIdentity>& loaded,
                bool superseded);
  void ScheduleLook(Clock::time_point at);
  FileChange& ChangeOf(const Product& product);

  boost::asio::io_context& context_;
  boost::asio::thread_pool& loader_;
  ServerState& state_;
  DirectoryWatch watch_;
  boost::asio::steady_timer timer_;
  std::map<std::string, FileChange> changes_;  // by product
  bool stopped_ = false;
};

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_FILE_REFRESHER_H_
