#include "tools/affiliate-serve/server.h"

#include <boost/asio/post.hpp>
#include <csignal>
#include <exception>
#include <memory>
#include <utility>

#include "tools/affiliate-serve/access_log.h"
#include "tools/affiliate-serve/connection.h"
#include "tools/affiliate-serve/listen_address.h"

namespace affiliate::serve {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::chrono::milliseconds kAcceptPause{100};

}  // namespace

Server::Server(IoPool& pool, ServerState& state, ConfigReader read_config)
    : pool_(pool),
      state_(state),
      read_config_(std::move(read_config)),
      acceptor_(pool.first()),
      signals_(pool.first(), SIGHUP, SIGTERM, SIGINT),
      grace_(pool.first()),
      accept_pause_(pool.first()),
      refresher_(pool.first(), loader_, state) {}

Server::~Server() {
  // The wait for the last connection calls this server: connections that
  // the pool destroys after it must not.
  state_.connections().StopWaiting();
  // A reload under way finishes (it holds this server); queued ones are
  // dropped.
  loader_.stop();
  loader_.join();
}

bool Server::Listen(const tcp::endpoint& endpoint, std::string* error) {
  boost::system::error_code failure;
  acceptor_.open(endpoint.protocol(), failure);
  if (!failure) acceptor_.set_option(tcp::acceptor::reuse_address(true), failure);
  if (!failure) acceptor_.bind(endpoint, failure);
  if (!failure) acceptor_.listen(asio::socket_base::max_listen_connections, failure);
  if (failure) {
    *error = "cannot listen on " + HostPortText(endpoint.address().to_string(), endpoint.port()) +
             ": " + failure.message();
    return false;
  }
  return true;
}

std::string Server::address() const {
  boost::system::error_code error;
  const tcp::endpoint endpoint = acceptor_.local_endpoint(error);
  if (error) return "unknown";
  return HostPortText(endpoint.address().to_string(), endpoint.port());
}

void Server::Start() {
  asio::post(pool_.first(), [this] {
    WaitForSignal();
    refresher_.Start();
    Accept();
  });
}

void Server::Accept() {
  acceptor_.async_accept(pool_.next(),
                         [this](const boost::system::error_code& error, tcp::socket socket) {
                           OnAccept(error, std::move(socket));
                         });
}

void Server::OnAccept(const boost::system::error_code& error, tcp::socket socket) {
  if (stopping_ || error == asio::error::operation_aborted) return;
  if (error) {
    // Out of descriptors, most likely: give the open connections a moment.
    state_.log().Write("{\"event\":\"accept_failed\",\"error\":" + JsonString(error.message()) +
                       "}");
    accept_pause_.expires_after(kAcceptPause);
    accept_pause_.async_wait([this](const boost::system::error_code& waited) {
      if (!waited && !stopping_) Accept();
    });
    return;
  }
  boost::system::error_code peer_error;
  const std::string address = socket.remote_endpoint(peer_error).address().to_string();
  const std::shared_ptr<const Catalog> catalog = state_.catalog();
  const Limits& limits = catalog->config.limits;
  ConnectionTracker::Ticket ticket = state_.connections().Admit(
      address, limits.max_connections, limits.max_connections_per_client, kMaxRefusals);
  if (!ticket.valid() || ticket.refusal()) state_.metrics().ConnectionRefused();
  if (!ticket.valid()) {
    // Too many refusals under way already: closed as it came.
    boost::system::error_code ignored;
    socket.close(ignored);
  } else if (ticket.refusal()) {
    std::make_shared<Connection>(std::move(socket), state_, std::move(ticket))->Refuse();
  } else {
    const uint64_t number = ticket.number();
    auto connection = std::make_shared<Connection>(std::move(socket), state_, std::move(ticket));
    state_.connections().Register(number, connection);
    connection->Start();
  }
  Accept();
}

void Server::WaitForSignal() {
  signals_.async_wait([this](const boost::system::error_code& error, int signal) {
    if (error) return;
    if (signal == SIGHUP) {
      Reload();
    } else if (stopping_) {
      // A second request to stop does not wait for anyone.
      Stop(state_.connections().open());
      return;
    } else {
      Shutdown();
    }
    WaitForSignal();
  });
}

void Server::Reload() {
  // Parsing and digesting large files takes a while: off the serving threads.
  asio::post(loader_, [this] {
    Config config;
    std::string error;
    std::shared_ptr<const Catalog> catalog;
    const std::shared_ptr<const Catalog> current = state_.catalog();
    bool ok = false;
    try {
      ok = read_config_(&config, &error) && LoadCatalog(config, current.get(), &catalog, &error);
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    state_.metrics().CountReload(ok);
    if (!ok) {
      state_.log().Write("{\"event\":\"reload_failed\",\"error\":" + JsonString(error) +
                         ",\"note\":\"still serving the previous configuration\"}");
      return;
    }
    std::string line =
        "{\"event\":\"reloaded\",\"products\":" + std::to_string(catalog->products.size());
    if (config.listen != current->config.listen) {
      line += ",\"note\":\"the listen address changes on restart only\"";
    }
    state_.set_catalog(std::move(catalog));
    state_.log().Write(line + "}");
    asio::post(pool_.first(), [this] { refresher_.CatalogChanged(); });
  });
}

void Server::Shutdown() {
  stopping_ = true;
  boost::system::error_code error;
  acceptor_.close(error);
  accept_pause_.cancel();
  refresher_.Stop();
  const std::chrono::seconds grace = state_.catalog()->config.limits.shutdown_grace;
  state_.log().Write("{\"event\":\"stopping\",\"open_connections\":" +
                     std::to_string(state_.connections().open()) +
                     ",\"grace_seconds\":" + std::to_string(grace.count()) + "}");
  grace_.expires_after(grace);
  grace_.async_wait([this](const boost::system::error_code& waited) {
    if (!waited) Stop(state_.connections().open());
  });
  state_.connections().DrainAll([this] { asio::post(pool_.first(), [this] { Stop(0); }); });
}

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
