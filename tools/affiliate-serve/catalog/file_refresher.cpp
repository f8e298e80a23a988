#include "tools/affiliate-serve/catalog/file_refresher.h"

#include <boost/asio/post.hpp>
#include <exception>
#include <set>
#include <utility>

#include "tools/affiliate-serve/platform/open_file.h"
#include "tools/affiliate-serve/service/access_log.h"

namespace affiliate::serve {

namespace asio = boost::asio;

namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a product's file may change: the directory of its path and, when
// that is a link, of the file it led to.
std::set<std::string> DirectoriesOf(const Product& product) {
  return {DirectoryOf(product.path), DirectoryOf(product.file->resolved_path())};
}

bool Names(const Product& product, const DirectoryWatch::Event& event) {
  const auto names = [&](const std::string& path) {
    return DirectoryOf(path) == event.directory && BaseName(path) == event.name;
  };
  return names(product.path) || names(product.file->resolved_path());
}

}  // namespace

// A load's end looks at everything again, which may start another load:
// a loop through the loader and the context, not recursion.
// NOLINTBEGIN(misc-no-recursion)

FileRefresher::FileRefresher(asio::io_context& context, asio::thread_pool& loader,
                             ServerState& state)
    : context_(context), loader_(loader), state_(state), watch_(context), timer_(context) {}

void FileRefresher::Start() {
  if (!watch_.available()) {
    state_.log().Write(
        "{\"event\":\"watch_unavailable\",\"note\":\"changed product files are found by looking, "
        "once a second\"}");
  }
  watch_.Start([this](const std::vector<DirectoryWatch::Event>& events, bool overflow) {
    OnEvents(events, overflow);
  });
  LookAtAll();
}

void FileRefresher::Stop() {
  stopped_ = true;
  watch_.Stop();
  timer_.cancel();
}

void FileRefresher::CatalogChanged() {
  if (!stopped_) LookAtAll();
}

FileChange& FileRefresher::ChangeOf(const Product& product) {
  auto found = changes_.find(product.name);
  if (found == changes_.end()) {
    found = changes_.emplace(product.name, FileChange(product.file->identity())).first;
  } else if (found->second.served() != product.file->identity()) {
    // A reload put another version in place; what was pending is moot.
    found->second = FileChange(product.file->identity());
  }
  return found->second;
}

void FileRefresher::LookAtAll() {
  if (stopped_) return;
  const std::shared_ptr<const Catalog> catalog = state_.catalog();
  std::set<std::string> directories;
  for (const auto& entry : catalog->products) {
    const std::set<std::string> of = DirectoriesOf(entry.second);
    directories.insert(of.begin(), of.end());
  }
  watch_.WatchOnly(directories);
  for (auto change = changes_.begin(); change != changes_.end();) {
    change = catalog->products.count(change->first) == 0 ? changes_.erase(change) : ++change;
  }
  const Clock::time_point now = Clock::now();
  for (const auto& entry : catalog->products) LookAt(entry.second, false, now);
  ScheduleLook(now + kLookInterval);
}

void FileRefresher::OnEvents(const std::vector<DirectoryWatch::Event>& events, bool overflow) {
  if (stopped_) return;
  if (overflow) {
    LookAtAll();
    return;
  }
  const std::shared_ptr<const Catalog> catalog = state_.catalog();
  const Clock::time_point now = Clock::now();
  for (const auto& entry : catalog->products) {
    bool named = false;
    bool writer_done = false;
    for (const DirectoryWatch::Event& event : events) {
      if (!Names(entry.second, event)) continue;
      named = true;
      writer_done = writer_done || event.writer_done;
    }
    if (named) LookAt(entry.second, writer_done, now);
  }
}

void FileRefresher::LookAt(const Product& product, bool writer_done, Clock::time_point now) {
  FileChange& change = ChangeOf(product);
  FileIdentity identity;
  std::optional<FileIdentity> at_path;
  if (IdentityAt(product.path, &identity).ok()) at_path = identity;
  switch (change.Look(at_path, writer_done, now)) {
    case FileChange::Next::kNothing:
      return;
    case FileChange::Next::kWait:
      ScheduleLook(change.settled_at());
      return;
    case FileChange::Next::kLoad:
      change.LoadStarted();
      Load(product);
      return;
  }
}

void FileRefresher::Load(const Product& product) {
  asio::post(loader_, [this, name = product.name, path = product.path, examined = product.file] {
    std::shared_ptr<const ServedFile> file;
    stamping::Status status;
    try {
      status = ServedFile::Open(path, &file);
    } catch (const std::exception& failure) {
      status = {stamping::ErrorCode::kIo, failure.what()};
    }
    // Catalogs are replaced on this thread only, so this one cannot be
    // replaced between the look and the swap.
    const std::shared_ptr<const Catalog> current = state_.catalog();
    const Product* now = current->Find(name);
    const bool still_ours = now != nullptr && now->path == path && now->file == examined;
    std::optional<FileIdentity> loaded;
    if (status.ok() && still_ours) {
      state_.set_catalog(WithFile(*current, name, file));
      loaded = file->identity();
      state_.log().Write("{\"event\":\"file_reloaded\",\"product\":" + JsonString(name) +
                         ",\"bytes\":" + std::to_string(file->size()) + "}");
    } else if (!status.ok()) {
      state_.log().Write("{\"event\":\"file_reload_failed\",\"product\":" + JsonString(name) +
                         ",\"error\":" + JsonString(status.message()) + ",\"note\":" +
                         JsonString(examined->Intact()
                                        ? "still serving the previous version"
                                        : "answering 503 until the file can be served") +
                         "}");
    }
    if (loaded || !status.ok()) state_.metrics().CountFileReload(status.ok());
    const bool superseded = status.ok() && !still_ours;
    asio::post(context_, [this, name, loaded, superseded] { OnLoaded(name, loaded, superseded); });
  });
}

void FileRefresher::OnLoaded(const std::string& product, const std::optional<FileIdentity>& loaded,
                             bool superseded) {
  const auto found = changes_.find(product);
  if (found != changes_.end()) {
    // A reload replaced the product meanwhile: start again from what it holds.
    if (superseded) {
      changes_.erase(found);
    } else {
      found->second.LoadEnded(loaded);
    }
  }
  // It may have changed again while it was read.
  LookAtAll();
}

void FileRefresher::ScheduleLook(Clock::time_point at) {
  if (stopped_) return;
  if (timer_.expiry() > Clock::now() && timer_.expiry() <= at) return;
  timer_.expires_at(at);
  timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error) LookAtAll();
  });
}

// NOLINTEND(misc-no-recursion)

}  // namespace affiliate::serve
