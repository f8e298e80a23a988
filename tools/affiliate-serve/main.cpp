// affiliate-serve: serves every affiliate's stamped download of each
// product, stamping on the fly over the stamping library.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "affiliate/version.h"
#include "tools/affiliate-serve/catalog/catalog.h"
#include "tools/affiliate-serve/catalog/server_state.h"
#include "tools/affiliate-serve/command_line.h"
#include "tools/affiliate-serve/config/listen_address.h"
#include "tools/affiliate-serve/config/thread_count.h"
#include "tools/affiliate-serve/io_pool.h"
#include "tools/affiliate-serve/platform/processors.h"
#include "tools/affiliate-serve/server.h"
#include "tools/affiliate-serve/service/access_log.h"
#include "tools/affiliate-serve/service/inherited_sockets.h"
#include "tools/affiliate-serve/service/service_notifier.h"

namespace affiliate::serve {
namespace {

constexpr int kExitOk = 0;
// Returned once the configuration has been accepted: the sockets handed over cannot be taken, or a
// listener cannot be opened.
constexpr int kExitFailed = 1;
// Covers what is checked before listening: the arguments, the configuration, the product files,
// and addresses that do not resolve.
constexpr int kExitUsage = 2;

constexpr char kHelp[] =
    "usage: affiliate-serve --listen HOST:PORT --product NAME=PATH [--product ...]\n"
    "       affiliate-serve --config FILE [--listen HOST:PORT] [--product NAME=PATH ...]\n"
    "       affiliate-serve --config FILE --check\n"
    "\n"
    "Serves GET and HEAD of /download/NAME/ID: the product's file stamped with ID, byte for\n"
    "byte what 'affiliate-stamp set PATH ID -o OUT' writes, stamped as it is sent.\n"
    "Also /healthz and /metrics (Prometheus; on metrics_listen alone when that is set). Logs\n"
    "one JSON line per request on stderr; behind trusted_proxies, with the client they name.\n"
    "\n"
    "  --listen HOST:PORT    where to listen (default 127.0.0.1:8080; port 0: any free one)\n"
    "  --product NAME=PATH   serve PATH as NAME, downloaded under PATH's file name\n"
    "  --config FILE         products, listen address, limits, issued IDs, Cache-Control\n"
    "  --check               check the configuration and the product files, then exit\n"
    "\n"
    "A product file renamed over, or written in place, is taken up by itself: downloads\n"
    "under way finish from the version they started on, or are cut short if that version\n"
    "is written to. SIGHUP reloads the configuration and reopens the product files.\n"
    "SIGTERM stops accepting and lets downloads in flight finish within the grace period\n"
    "(shutdown_grace); a second SIGTERM stops at once.\n"
    "\n"
    "Under systemd: with LISTEN_PID and LISTEN_FDS set (socket activation) it serves the\n"
    "sockets handed over from descriptor 3 on (one named \"metrics\": /metrics') instead of\n"
    "--listen, so that a restart refuses no connection; with NOTIFY_SOCKET set it says\n"
    "READY=1 once listening, RELOADING=1 and READY=1 around a reload, and STATUS=.\n"
    "\n"
    "Exit status: 0 stopped cleanly or configuration valid; 1 could not listen; 2 bad\n"
    "usage or configuration.\n";

// Prints one plain line, not JSON, and hands the code back so that Run can report and return in
// one statement.
int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "affiliate-serve: %s\n", message.c_str());
  return code;
}

// Every connection holds a descriptor: as many as the system allows us.
void RaiseDescriptorLimit() {
  // Raises the soft limit to the hard one, which needs no privilege: with 1024 soft and 4096 hard,
  // the process may then hold 4096 descriptors. When either call fails, the server goes on with
  // the limit it has.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Turns HOST:PORT into an endpoint with a blocking lookup. On failure only `error` is written and
// `endpoint` keeps its value.
bool ResolveListen(const std::string& text, boost::asio::ip::tcp::endpoint* endpoint,
                   std::string* error) {
  ListenAddress address;
  if (!ParseListenAddress(text, &address)) {
    *error = "listen address \"" + text + "\" is not HOST:PORT";
    return false;
  }
  // This context is never run: the resolver needs one to exist, but the synchronous resolve
  // finishes inside the call.
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  boost::system::error_code failure;
  // The resolver takes the port as text, so 8080 goes in as "8080"; `passive` asks for an address
  // to bind to. When a name has several addresses, only the first is used.
  const auto results = resolver.resolve(address.host, std::to_string(address.port),
                                        boost::asio::ip::tcp::resolver::passive, failure);
  if (failure || results.empty()) {
    *error = "cannot resolve \"" + address.host + "\": " + failure.message();
    return false;
  }
  *endpoint = results.begin()->endpoint();
  return true;
}

// The sockets handed over when there are any (one named "metrics" for
// /metrics), else the configuration's; /metrics' own address when set and
// not handed over.
bool OpenListeners(const Config& config, const boost::asio::ip::tcp::endpoint& endpoint,
                   const boost::asio::ip::tcp::endpoint& metrics_endpoint,
                   const std::vector<InheritedSocket>& inherited, Server* server,
                   std::string* error) {
  constexpr char kMetricsName[] = "metrics";
  const bool metrics_handed_over =
      std::any_of(inherited.begin(), inherited.end(),
                  [&](const InheritedSocket& socket) { return socket.name == kMetricsName; });
  // When /metrics has a listener of its own, the other sockets take kDownloads, else kAll. For
  // example, with one socket named "web" and metrics_listen set, the socket is adopted as
  // kDownloads and the last statement listens on metrics_endpoint.
  const bool metrics_apart = metrics_handed_over || !config.metrics_listen.empty();
  const ListenerRole public_role = metrics_apart ? ListenerRole::kDownloads : ListenerRole::kAll;
  size_t public_sockets = 0;
  for (const InheritedSocket& socket : inherited) {
    const bool metrics = socket.name == kMetricsName;
    // Counted so that a hand-over of metrics sockets alone is an error below: the configured
    // address is not opened in that case, so nothing would serve downloads.
    public_sockets += metrics ? 0 : 1;
    if (!server->Adopt(socket.descriptor, metrics ? ListenerRole::kMetrics : public_role, error)) {
      return false;
    }
  }
  if (!inherited.empty() && public_sockets == 0) {
    *error = "the sockets handed over are all for /metrics: none for downloads";
    return false;
  }
  // A single socket handed over is enough to put the configured address out of use; the two are
  // not combined.
  if (inherited.empty() && !server->Listen(endpoint, public_role, error)) return false;
  // The tests come first because metrics_endpoint is filled in only when metrics_listen is set,
  // and a metrics socket handed over takes precedence over that setting.
  return metrics_handed_over || config.metrics_listen.empty() ||
         server->Listen(metrics_endpoint, ListenerRole::kMetrics, error);
}

// Checks everything that can be wrong with the configuration first, then takes sockets, and only
// then builds the objects that serve. An early return therefore leaves no listener or thread
// behind.
int Run(const std::vector<std::string>& arguments) {
  Options options;
  std::string error;
  if (!ParseOptions(arguments, &options, &error)) {
    return Fail(kExitUsage, error + " (see 'affiliate-serve --help')");
  }
  // Help and version are answered before the configuration is built, so they work without a valid
  // one.
  if (options.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (options.version) {
    std::printf("affiliate-serve %s\n", AFFILIATE_VERSION);
    return kExitOk;
  }
  Config config;
  std::shared_ptr<const Catalog> catalog;
  if (!BuildConfig(options, &config, &error) || !LoadCatalog(config, nullptr, &catalog, &error)) {
    return Fail(kExitUsage, error);
  }
  boost::asio::ip::tcp::endpoint endpoint;
  boost::asio::ip::tcp::endpoint metrics_endpoint;
  // Resolved ahead of the --check exit, so that a check also reports a host name that does not
  // resolve.
  if (!ResolveListen(config.listen, &endpoint, &error)) return Fail(kExitUsage, error);
  if (!config.metrics_listen.empty() &&
      !ResolveListen(config.metrics_listen, &metrics_endpoint, &error)) {
    return Fail(kExitUsage, error);
  }
  // Leaves before the sockets handed over are taken and before a listener is opened, so a check
  // can run beside a server that already holds the same address.
  if (options.check) {
    std::printf("configuration valid: %zu product(s), listening on %s\n", catalog->products.size(),
                config.listen.c_str());
    return kExitOk;
  }
  const ServiceNotifier notifier = ServiceNotifier::FromEnvironment();
  std::vector<InheritedSocket> inherited;
  if (!TakeInheritedSockets(&inherited, &error)) return Fail(kExitFailed, error);

  // Done before the first listener is opened, so that the higher limit holds for the connections
  // from the start.
  RaiseDescriptorLimit();
  // A client gone mid-download is an error from sendfile, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Zero in the configuration means a number derived from the processors this process may run on,
  // not from those of the machine.
  const unsigned threads =
      config.threads != 0 ? config.threads : DefaultThreadCount(ProcessorsAvailable());
  // Destroyed in reverse: the server, then the pool and the connections it
  // still holds (whose cut downloads are logged), then the log.
  ServerState state(catalog, STDERR_FILENO);
  IoPool pool(threads);
  // The callback keeps a reference to `options`, which is declared earlier in this function and so
  // outlives the server. It passes the same options to BuildConfig again, so the command line
  // still counts after a reload.
  Server server(
      pool, state,
      [&options](Config* reloaded, std::string* problem) {
        return BuildConfig(options, reloaded, problem);
      },
      notifier);
  if (!OpenListeners(config, endpoint, metrics_endpoint, inherited, &server, &error)) {
    return Fail(kExitFailed, error);
  }
  // The object is left open here: optional fields are appended one by one, and the closing brace
  // comes with the last field at the Write. The addresses are asked for only now, with the
  // listeners open.
  std::string line =
      "{\"event\":\"listening\",\"address\":" + JsonString(server.address(ListenerRole::kAll));
  const std::string metrics_address = server.address(ListenerRole::kMetrics);
  if (!metrics_address.empty()) line += ",\"metrics_address\":" + JsonString(metrics_address);
  if (!inherited.empty()) line += ",\"sockets\":\"handed over\"";
  state.log().Write(line + ",\"products\":" + std::to_string(catalog->products.size()) +
                    ",\"threads\":" + std::to_string(threads) + "}");
  // Comes after the listening line has been given to the log, so that the line stands ahead of
  // those that serving brings.
  server.Start();
  // The callback counts and logs a failure and does not throw it on, so one failed handler does
  // not end the process. JsonString is applied because the exception's text may hold quotes or
  // control characters.
  pool.Run([&state](std::string_view what) {
    state.metrics().CountHandlerFailure();
    state.log().Write("{\"event\":\"handler_failed\",\"error\":" + JsonString(what) +
                      ",\"note\":\"the server goes on\"}");
  });
  // Reached when the pool's Run returns; handler failures along the way do not change the exit
  // status.
  return kExitOk;
}

}  // namespace
}  // namespace affiliate::serve

int main(int argc, char** argv) {
  // Catches what Run does not turn into an exit code itself, such as memory running out or a
  // thread that cannot be started.
  try {
    return affiliate::serve::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& failure) {
    // Run's objects are already destroyed by the unwinding, its log included, so the message goes
    // straight to stderr.
    std::fprintf(stderr, "affiliate-serve: %s\n", failure.what());
    return 1;
  }
}
