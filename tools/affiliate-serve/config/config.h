// The server's configuration: what it serves, where it listens, and the
// limits it holds clients to. Read from a small file of "key = value" lines,
// the global settings first, then one [product NAME] section per product:
//
//   # a '#' at the start of a line or after a blank starts a comment
//   listen = 0.0.0.0:8080
//   trusted_proxies = 127.0.0.1, ::1      # the proxies in front, if any
//   cache_control = public, max-age=3600   # an hour
//   issued_ids = ids.txt
//   [product setup]
//   path = /srv/downloads/setup.exe
//   file_name = setup.exe
//
// issued_ids is optional (IDs not listed get 404), and so is file_name (the
// path's last part otherwise). Relative paths are taken from the
// configuration file's directory. A key set twice, an empty value and a
// number out of its range are refused; a UTF-8 byte order mark is ignored.
#ifndef TOOLS_AFFILIATE_SERVE_CONFIG_H_
#define TOOLS_AFFILIATE_SERVE_CONFIG_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/affiliate-serve/admission/address_range.h"
#include "tools/affiliate-serve/admission/forwarded_client.h"

namespace affiliate::serve {

struct ProductConfig {
  std::string name;       // the PRODUCT of /download/PRODUCT/ID
  std::string path;       // the file served
  std::string file_name;  // the download's name (Content-Disposition)
};

struct Limits {
  size_t max_header_bytes = 8192;           // request line and header fields; more gets 431
  std::chrono::seconds header_timeout{10};  // for a whole request head (slow clients)
  std::chrono::seconds idle_timeout{30};    // between requests on a kept-alive connection
  std::chrono::seconds send_timeout{60};    // without any progress while sending
  std::chrono::seconds shutdown_grace{30};  // for downloads in flight after SIGTERM
  size_t max_connections = 10000;
  size_t max_connections_per_client = 64;  // per client address
};

struct Config {
  std::string listen = "127.0.0.1:8080";
  std::string metrics_listen;  // empty: /metrics on `listen`
  // Peers whose forwarded_field names the client; from others it is ignored.
  std::vector<AddressRange> trusted_proxies;
  ForwardedField forwarded_field = ForwardedField::kXForwardedFor;
  unsigned threads = 0;  // 0: DefaultThreadCount of the processors
  std::string cache_control = "public, max-age=3600";
  std::string issued_ids;  // a file of IDs, one per line; empty: every valid ID
  Limits limits;
  std::vector<ProductConfig> products;
};

// Reads a configuration file's text; `directory` anchors relative paths.
// On failure, `error` says which line is wrong and why.
bool ParseConfig(std::string_view text, const std::string& directory, Config* config,
                 std::string* error);

// Letters, digits, '.', '_' and '-', not starting with '.': a name that
// could never be a path.
bool IsValidProductName(std::string_view name);

// Printable, without quotes, backslashes or slashes: safe inside the
// Content-Disposition header. Bytes above 0x7F are taken as UTF-8.
bool IsValidFileName(std::string_view name);

// The last part of a path.
std::string BaseName(const std::string& path);

// Checks what ParseConfig cannot see line by line: products present, names
// unique, the listen addresses well-formed and apart, a Cache-Control that
// can be sent.
bool ValidateConfig(const Config& config, std::string* error);

// The IDs of an issued-ID file: one per line, without the blanks around it
// and a trailing carriage return, empty lines skipped, a byte order mark
// ignored. Each is held to the ID rules; `error` names the first bad line.
bool ParseIssuedIds(std::string_view text, std::vector<std::string>* ids, std::string* error);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_CONFIG_H_
