#include "tools/affiliate-serve/server.h"

#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <csignal>
#include <exception>
#include <memory>
#include <utility>

#include "tools/affiliate-serve/admission/address_range.h"
#include "tools/affiliate-serve/config/listen_address.h"
#include "tools/affiliate-serve/service/access_log.h"
#include "tools/affiliate-serve/service/log_writer.h"

namespace affiliate::serve {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Keeps a listener whose accepts keep failing to about ten tries a second instead of a busy loop.
constexpr std::chrono::milliseconds kAcceptPause{100};
constexpr size_t kMetricsRefusals = 4;

std::string EndpointText(const tcp::endpoint& endpoint) {
  return HostPortText(endpoint.address().to_string(), endpoint.port());
}

std::string NowText() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return FormatLogTime(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

// The signals are taken over here, ahead of Start: Asio queues one that arrives before the first
// wait, so it is neither lost nor fatal to the process.
Server::Server(IoPool& pool, ServerState& state, ConfigReader read_config,
               const ServiceNotifier& notifier)
    : pool_(pool),
      state_(state),
      read_config_(std::move(read_config)),
      notifier_(notifier),
      signals_(pool.first(), SIGHUP, SIGTERM, SIGINT),
      grace_(pool.first()),
      refresher_(pool.first(), loader_, state) {}

Server::~Server() {
  // The wait for the last connection calls this server: connections that
  // the pool destroys after it must not.
  state_.connections().StopWaiting();
  state_.metrics_connections().StopWaiting();
  // A reload under way finishes (it holds this server); queued ones are
  // dropped.
  loader_.stop();
  loader_.join();
}

// Each step runs only if those before it succeeded, so `failure` keeps the first error. A listener
// that fails is destroyed here, which closes its socket, and never reaches listeners_.
bool Server::Listen(const tcp::endpoint& endpoint, ListenerRole role, std::string* error) {
  auto listener = std::make_unique<Listener>(pool_.first(), role);
  tcp::acceptor& acceptor = listener->acceptor;
  boost::system::error_code failure;
  acceptor.open(endpoint.protocol(), failure);
  // Has to come before bind: it lets a restarted server take the port while old connections linger
  // in TIME_WAIT.
  if (!failure) acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
  if (!failure) acceptor.bind(endpoint, failure);
  if (!failure) acceptor.listen(asio::socket_base::max_listen_connections, failure);
  if (failure) {
    *error = "cannot listen on " + EndpointText(endpoint) + ": " + failure.message();
    return false;
  }
  listeners_.push_back(std::move(listener));
  return true;
}

// Takes a socket opened elsewhere. Neither bind nor listen is called, so it must already be
// listening. Once assign succeeds the listener owns the descriptor and closes it; on failure it
// stays with the caller.
bool Server::Adopt(int descriptor, ListenerRole role, std::string* error) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      (local.ss_family != AF_INET && local.ss_family != AF_INET6)) {
    *error = "descriptor " + std::to_string(descriptor) + " is not an IPv4 or IPv6 socket";
    return false;
  }
  auto listener = std::make_unique<Listener>(pool_.first(), role);
  boost::system::error_code failure;
  listener->acceptor.assign(local.ss_family == AF_INET ? tcp::v4() : tcp::v6(), descriptor,
                            failure);
  if (failure) {
    *error = "cannot take descriptor " + std::to_string(descriptor) + ": " + failure.message();
    return false;
  }
  listeners_.push_back(std::move(listener));
  return true;
}

// Gives the first listener of the kind asked for: kMetrics matches only metrics listeners, and any
// other role matches every listener that is not one. The endpoint is read from the socket, so a
// listener bound to port 0 shows the port it got. Empty when there is no such listener.
std::string Server::address(ListenerRole role) const {
  for (const std::unique_ptr<Listener>& listener : listeners_) {
    if ((listener->role == ListenerRole::kMetrics) != (role == ListenerRole::kMetrics)) continue;
    boost::system::error_code error;
    const tcp::endpoint endpoint = listener->acceptor.local_endpoint(error);
    return error ? "unknown" : EndpointText(endpoint);
  }
  return {};
}

// Posted so that the signal set, the refresher and the acceptors are first used on their own loop.
// listeners_ is walked there without a lock, so no listener may be added from here on.
void Server::Start() {
  asio::post(pool_.first(), [this] {
    WaitForSignal();
    refresher_.Start();
    for (const std::unique_ptr<Listener>& listener : listeners_) Accept(*listener);
  });
  // Connections that come before the first accept wait in the backlog.
  const std::shared_ptr<const Catalog> catalog = state_.catalog();
  notifier_.Notify("READY=1\nSTATUS=serving " + std::to_string(catalog->products.size()) +
                   " product(s) on " + address(ListenerRole::kAll));
}

// Keeps one accept pending per listener. The new socket belongs to the loop pool_.next() picks,
// but the handler runs on the acceptor's loop, the first.
void Server::Accept(Listener& listener) {
  listener.acceptor.async_accept(
      pool_.next(), [this, &listener](const boost::system::error_code& error, tcp::socket socket) {
        OnAccept(listener, error, std::move(socket));
      });
}

void Server::OnAccept(Listener& listener, const boost::system::error_code& error,
                      tcp::socket socket) {
  // Shutdown closed the acceptor: not a failure to log, and nothing to accept again.
  if (error == asio::error::operation_aborted) return;
  if (error) {
    if (stopping_) return;
    // Out of descriptors, most likely: give the open connections a moment.
    state_.log().Write("{\"event\":\"accept_failed\",\"error\":" + JsonString(error.message()) +
                       "}");
    listener.pause.expires_after(kAcceptPause);
    listener.pause.async_wait([this, &listener](const boost::system::error_code& waited) {
      // Cancelling the timer cannot recall a handler that is already queued, so stopping_ is
      // checked as well.
      if (!waited && !stopping_) Accept(listener);
    });
    return;
  }
  boost::system::error_code peer_error;
  // If the client has already gone, this yields the unspecified address, and the connection is
  // still put through admission.
  const asio::ip::address peer = socket.remote_endpoint(peer_error).address();
  // Held to the end of the call: `limits` points into this catalog, and a reload may replace the
  // current one meanwhile.
  const std::shared_ptr<const Catalog> catalog = state_.catalog();
  const Limits& limits = catalog->config.limits;
  const bool metrics = listener.role == ListenerRole::kMetrics;
  // A trusted proxy's clients are counted as its requests name them.
  const bool through_proxy = !metrics && InAnyRange(catalog->config.trusted_proxies, peer);
  ConnectionTracker& tracker = metrics ? state_.metrics_connections() : state_.connections();
  // Three outcomes: a valid ticket is served, a valid ticket marked as a refusal gets an answer
  // saying so, and an invalid one is closed unanswered. The last two both count as refused.
  ConnectionTracker::Ticket ticket =
      metrics
          ? tracker.Admit(Unmapped(peer).to_string(), kMetricsConnections, kMetricsConnections,
                          kMetricsRefusals)
          : tracker.Admit(through_proxy ? std::string() : Unmapped(peer).to_string(),
                          limits.max_connections, limits.max_connections_per_client, kMaxRefusals);
  if (!ticket.valid() || ticket.refusal()) state_.metrics().ConnectionRefused();
  if (!ticket.valid()) {
    // Too many refusals under way already: closed as it came.
    boost::system::error_code ignored;
    socket.close(ignored);
  } else if (ticket.refusal()) {
    std::make_shared<Connection>(std::move(socket), state_, std::move(ticket), listener.role, false)
        ->Refuse();
  } else {
    // Read before the ticket is moved into the connection.
    const uint64_t number = ticket.number();
    auto connection = std::make_shared<Connection>(std::move(socket), state_, std::move(ticket),
                                                   listener.role, through_proxy);
    // Registered before it starts, so that the tracker knows the connection before it does any
    // work.
    tracker.Register(number, connection);
    connection->Start();
  }
  // A connection taken off the backlog as the server began to stop is
  // served all the same, in its drain: dropped, its client's request
  // would meet a reset. No more are taken.
  if (!stopping_) Accept(listener);
}

// One wait delivers one signal, so it is renewed after each. SIGTERM followed by SIGINT goes
// through Shutdown, then straight to Stop, after which no wait is renewed.
void Server::WaitForSignal() {
  signals_.async_wait([this](const boost::system::error_code& error, int signal) {
    if (error) return;
    if (signal == SIGHUP) {
      Reload();
    } else if (stopping_) {
      // A second request to stop does not wait for anyone.
      Stop(OpenConnections());
      return;
    } else {
      Shutdown();
    }
    WaitForSignal();
  });
}

void Server::Reload() {
  notifier_.Notify("RELOADING=1\nMONOTONIC_USEC=" +
                   std::to_string(ServiceNotifier::MonotonicMicroseconds()));
  // Parsing and digesting large files takes a while: off the serving threads.
  asio::post(loader_, [this] {
    Config config;
    std::string error;
    std::shared_ptr<const Catalog> catalog;
    // The same snapshot serves the load and the comparison of listen addresses below.
    const std::shared_ptr<const Catalog> current = state_.catalog();
    bool ok = false;
    // An exception leaving a task of an Asio thread pool ends the process; caught here, it leaves
    // `ok` false and becomes an ordinary failed reload.
    try {
      ok = read_config_(&config, &error) && LoadCatalog(config, current.get(), &catalog, &error);
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    state_.metrics().CountReload(ok);
    if (!ok) {
      state_.log().Write("{\"event\":\"reload_failed\",\"error\":" + JsonString(error) +
                         ",\"note\":\"still serving the previous configuration\"}");
      // READY=1 is sent after a failure too, since it closes the RELOADING=1 sent above.
      notifier_.Notify("READY=1\nSTATUS=reload failed at " + NowText() + ": " + error +
                       "; still serving the previous configuration");
      return;
    }
    std::string line =
        "{\"event\":\"reloaded\",\"products\":" + std::to_string(catalog->products.size());
    const bool moved = config.listen != current->config.listen ||
                       config.metrics_listen != current->config.metrics_listen;
    if (moved) line += ",\"note\":\"the listen addresses change on restart only\"";
    // Counted before the catalog is moved away; the status line below still needs the number.
    const size_t products = catalog->products.size();
    state_.set_catalog(std::move(catalog));
    state_.log().Write(line + "}");
    notifier_.Notify("READY=1\nSTATUS=reloaded at " + NowText() + ": serving " +
                     std::to_string(products) + " product(s)" +
                     (moved ? "; the listen addresses change on restart only" : ""));
    // Posted after set_catalog, so the refresher finds the new catalog, and to the loop on which
    // it was started.
    asio::post(pool_.first(), [this] { refresher_.CatalogChanged(); });
  });
}

// Runs once, on the first stop signal. Closing an acceptor ends its pending accept with
// operation_aborted, and cancelling the pause keeps a failed one from being retried.
void Server::Shutdown() {
  stopping_ = true;
  for (const std::unique_ptr<Listener>& listener : listeners_) {
    boost::system::error_code error;
    listener->acceptor.close(error);
    listener->pause.cancel();
  }
  refresher_.Stop();
  const std::chrono::seconds grace = state_.catalog()->config.limits.shutdown_grace;
  const size_t open = OpenConnections();
  state_.log().Write("{\"event\":\"stopping\",\"open_connections\":" + std::to_string(open) +
                     ",\"grace_seconds\":" + std::to_string(grace.count()) + "}");
  notifier_.Notify("STOPPING=1\nSTATUS=stopping: " + std::to_string(open) +
                   " connection(s) open, " + std::to_string(grace.count()) + " s of grace");
  grace_.expires_after(grace);
  // Stop cancels this timer, so the wait then ends with an error and does nothing.
  grace_.async_wait([this](const boost::system::error_code& waited) {
    if (!waited) Stop(OpenConnections());
  });
  // After the accepts already completed, which are queued ahead of this:
  // their connections are admitted, then drained with the rest.
  asio::post(pool_.first(), [this] {
    for (ConnectionTracker* tracker : {&state_.connections(), &state_.metrics_connections()}) {
      // The callback only posts, so OnDrained counts on the first loop whichever thread reports
      // the last connection closed.
      tracker->DrainAll([this] { asio::post(pool_.first(), [this] { OnDrained(); }); });
    }
  });
}

// Expects one report per tracker: if the metrics connections finish first the count is 1 and
// nothing happens, and the other tracker's report makes it 2 and stops with none abandoned.
void Server::OnDrained() {
  if (++trackers_drained_ == 2) Stop(0);
}

size_t Server::OpenConnections() {
  return state_.connections().open() + state_.metrics_connections().open();
}

// Reached from the drain, the grace timer or a second signal; the first to come wins, so the pool
// is stopped and the line logged once. Cancelling the timer and the signals ends their waits with
// an error.
void Server::Stop(size_t abandoned) {
  if (stopped_) return;
  stopped_ = true;
  // Downloads still under way are cut as the pool ends, each with its line.
  state_.log().Write(
      "{\"event\":\"stopped\",\"abandoned_connections\":" + std::to_string(abandoned) + "}");
  grace_.cancel();
  signals_.cancel();
  pool_.Stop();
}

}  // namespace affiliate::serve
