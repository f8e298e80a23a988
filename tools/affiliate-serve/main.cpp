// affiliate-serve: serves every affiliate's stamped download of each
// product, stamping on the fly over the stamping library.
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "affiliate/version.h"
#include "tools/affiliate-serve/access_log.h"
#include "tools/affiliate-serve/catalog.h"
#include "tools/affiliate-serve/command_line.h"
#include "tools/affiliate-serve/io_pool.h"
#include "tools/affiliate-serve/listen_address.h"
#include "tools/affiliate-serve/server.h"
#include "tools/affiliate-serve/server_state.h"

namespace affiliate::serve {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kHelp[] =
    "usage: affiliate-serve --listen HOST:PORT --product NAME=PATH [--product ...]\n"
    "       affiliate-serve --config FILE [--listen HOST:PORT] [--product NAME=PATH ...]\n"
    "       affiliate-serve --config FILE --check\n"
    "\n"
    "Serves GET and HEAD of /download/NAME/ID: the product's file stamped with ID, byte for\n"
    "byte what 'affiliate-stamp set PATH ID -o OUT' writes, stamped as it is sent.\n"
    "Also /healthz and /metrics (Prometheus). Logs one JSON line per request on stderr.\n"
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
    "Exit status: 0 stopped cleanly or configuration valid; 1 could not listen; 2 bad\n"
    "usage or configuration.\n";

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "affiliate-serve: %s\n", message.c_str());
  return code;
}

// Every connection holds a descriptor: as many as the system allows us.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

bool ResolveListen(const std::string& text, boost::asio::ip::tcp::endpoint* endpoint,
                   std::string* error) {
  ListenAddress address;
  if (!ParseListenAddress(text, &address)) {
    *error = "listen address \"" + text + "\" is not HOST:PORT";
    return false;
  }
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  boost::system::error_code failure;
  const auto results = resolver.resolve(address.host, std::to_string(address.port),
                                        boost::asio::ip::tcp::resolver::passive, failure);
  if (failure || results.empty()) {
    *error = "cannot resolve \"" + address.host + "\": " + failure.message();
    return false;
  }
  *endpoint = results.begin()->endpoint();
  return true;
}

int Run(const std::vector<std::string>& arguments) {
  Options options;
  std::string error;
  if (!ParseOptions(arguments, &options, &error)) {
    return Fail(kExitUsage, error + " (see 'affiliate-serve --help')");
  }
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
  if (!ResolveListen(config.listen, &endpoint, &error)) return Fail(kExitUsage, error);
  if (options.check) {
    std::printf("configuration valid: %zu product(s), listening on %s\n", catalog->products.size(),
                config.listen.c_str());
    return kExitOk;
  }

  RaiseDescriptorLimit();
  // A client gone mid-download is an error from sendfile, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  const unsigned threads =
      config.threads != 0 ? config.threads : std::max(1U, std::thread::hardware_concurrency());
  // Destroyed in reverse: the server, then the pool and the connections it
  // still holds (whose cut downloads are logged), then the log.
  ServerState state(catalog, STDERR_FILENO);
  IoPool pool(threads);
  Server server(pool, state, [&options](Config* reloaded, std::string* problem) {
    return BuildConfig(options, reloaded, problem);
  });
  if (!server.Listen(endpoint, &error)) return Fail(kExitFailed, error);
  server.Start();
  state.log().Write("{\"event\":\"listening\",\"address\":" + JsonString(server.address()) +
                    ",\"products\":" + std::to_string(catalog->products.size()) +
                    ",\"threads\":" + std::to_string(threads) + "}");
  pool.Run([&state](std::string_view what) {
    state.metrics().CountHandlerFailure();
    state.log().Write("{\"event\":\"handler_failed\",\"error\":" + JsonString(what) +
                      ",\"note\":\"the server goes on\"}");
  });
  return kExitOk;
}

}  // namespace
}  // namespace affiliate::serve

int main(int argc, char** argv) {
  try {
    return affiliate::serve::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "affiliate-serve: %s\n", failure.what());
    return 1;
  }
}
