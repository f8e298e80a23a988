// affiliate-stamp: stamps setup files with an affiliate ID, shows and clears
// stamps. Exit codes: 0 done, 1 no stamp (show, clear), 2 bad usage or input.
#include <cstdio>
#include <string>
#include <vector>

#include "affiliate/output/build_settings.h"
#include "affiliate/output/order_page_format.h"
#include "affiliate/output/query_encoding.h"
#include "affiliate/version.h"
#include "tools/affiliate-stamp/file_io.h"
#include "tools/affiliate-stamp/id_rules.h"
#include "tools/affiliate-stamp/stamp_file.h"

namespace affiliate::stamp_tool {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitNoStamp = 1;
constexpr int kExitBadInput = 2;

constexpr char kToolHelp[] =
    "usage: affiliate-stamp COMMAND ...\n"
    "\n"
    "Stamps setup files with the affiliate ID that affiliate.dll reads from their last bytes.\n"
    "\n"
    "commands:\n"
    "  set FILE ID [-o OUT]   stamp FILE with ID, replacing a stamp it has\n"
    "  show FILE [--json]     print the ID the library reads from FILE and the order URL\n"
    "  clear FILE [-o OUT]    remove the stamp, giving back the file as it was before 'set'\n"
    "\n"
    "'affiliate-stamp COMMAND --help' describes a command; --version prints the version and\n"
    "the build settings the order URL uses. Exit status: 0 done, 1 no stamp\n"
    "(show, clear), 2 bad usage or input; FILE is never left half-written.\n";

constexpr char kSetHelp[] =
    "usage: affiliate-stamp set FILE ID [-o OUT]\n"
    "\n"
    "Stamps FILE with ID: at most 9 bytes, without zero bytes, carriage returns or 0x1A;\n"
    "an empty ID is a valid stamp. A stamp FILE already ends in is replaced, not stacked.\n"
    "A PE file whose Authenticode signature ends the file keeps the stamp inside the\n"
    "signature, which still verifies. In place the cost does not grow with FILE's size\n"
    "(except for a signed file's checksum, one read).\n"
    "\n"
    "  -o OUT   write the result to OUT (through a temporary file beside it) and leave FILE alone\n"
    "  --       ends the options, for an ID that starts with '-'\n";

constexpr char kShowHelp[] =
    "usage: affiliate-stamp show FILE [--json]\n"
    "\n"
    "Prints the ID exactly as affiliate.dll reads it from FILE and the order URL of the page\n"
    "it writes (with this build's reseller host and item code). Exit status 1 when FILE has\n"
    "no stamp.\n"
    "\n"
    "  --json   one JSON object: stamped, signed, id, id_hex, order_url\n";

constexpr char kClearHelp[] =
    "usage: affiliate-stamp clear FILE [-o OUT]\n"
    "\n"
    "Removes FILE's stamp and gives back the bytes FILE had before 'set'. Exit status 1 when\n"
    "FILE has no stamp.\n"
    "\n"
    "  -o OUT   write the result to OUT and leave FILE alone\n";

struct Arguments {
  std::vector<std::string> positional;
  std::string output;
  bool json = false;
  bool help = false;
};

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "affiliate-stamp: %s\n", message.c_str());
  return code;
}

int Usage(const std::string& message) {
  return Fail(kExitBadInput, message + " (see 'affiliate-stamp --help')");
}

// Options may stand anywhere after the command; "--" ends them.
bool ParseArguments(const std::vector<std::string>& words, bool takes_output, bool takes_json,
                    Arguments* arguments, std::string* error) {
  bool options_ended = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (options_ended || word.empty() || word[0] != '-' || word == "-") {
      arguments->positional.push_back(word);
    } else if (word == "--") {
      options_ended = true;
    } else if (word == "--help" || word == "-h") {
      arguments->help = true;
    } else if (takes_output && (word == "-o" || word == "--output")) {
      if (i + 1 == words.size()) {
        *error = word + " needs a file name";
        return false;
      }
      arguments->output = words[++i];
    } else if (takes_json && word == "--json") {
      arguments->json = true;
    } else {
      *error = "unknown option " + word;
      return false;
    }
  }
  return true;
}

// `bytes` in double quotes, with quotes and backslashes escaped and every
// byte outside printable ASCII written as \xHH, or as \u00HH for JSON.
std::string QuotedWith(const std::string& bytes, bool json) {
  std::string text = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      char escape[8];
      if (json) {
        std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      } else {
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      }
      text += escape;
    }
  }
  return text + "\"";
}

std::string Quoted(const std::string& bytes) { return QuotedWith(bytes, false); }

// JSON has no bytes: bytes of 0x80 and above become U+0080..U+00FF, and
// id_hex gives the exact bytes.
std::string JsonString(const std::string& bytes) { return QuotedWith(bytes, true); }

std::string Hex(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    text += digits;
  }
  return text;
}

std::string OrderUrl(const AffiliateId& id) {
  char encoded[output::kEncodedIdCapacity];
  output::PercentEncodeId(id.bytes, IdLength(id), encoded);
  return std::string(output::kOrderUrlBeforeId) + encoded;
}

std::string StampId(const Bytes& stamp) {
  return std::string(stamp.begin(), stamp.end() - static_cast<long>(stamp::kTrailerLength));
}

using Edit = Status (*)(RandomAccessFile&, const std::string&, StampChange*);

Status ClearEdit(RandomAccessFile& file, const std::string& /*id*/, StampChange* change) {
  return ClearStamp(file, change);
}

// Runs `edit` on FILE in place, or on a copy that then replaces OUT.
Status EditFile(const std::string& file_path, const std::string& output, Edit edit,
                const std::string& id, StampChange* change) {
  std::string target = file_path;
  if (!output.empty()) AFFILIATE_RETURN_IF_ERROR(CopyToTemporaryBeside(file_path, output, &target));
  RandomAccessFile file;
  Status status = file.Open(target, true);
  if (status.ok()) status = edit(file, id, change);
  const Status closed = file.Close();
  if (status.ok()) status = closed;
  if (!output.empty()) {
    // An edit that changed nothing (nothing to clear) leaves OUT alone too.
    if (status.ok() && !change->changed) {
      RemoveFile(target);
      return {};
    }
    if (status.ok()) status = RenameOnto(target, output);
    if (!status.ok()) RemoveFile(target);
  }
  return status;
}

int RunSet(const Arguments& arguments) {
  if (arguments.positional.size() != 2) return Usage("set takes FILE and ID");
  const std::string& path = arguments.positional[0];
  const std::string& id = arguments.positional[1];
  const Status valid = CheckId(id);
  if (!valid.ok()) return Fail(kExitBadInput, valid.message());
  StampChange change;
  const Status status = EditFile(path, arguments.output, SetStamp, id, &change);
  if (!status.ok()) return Fail(kExitBadInput, path + ": " + status.message());
  const std::string written = arguments.output.empty() ? path : arguments.output;
  const char* where = change.signed_file ? " inside its Authenticode signature" : "";
  if (change.had_stamp()) {
    std::fprintf(stderr, "affiliate-stamp: %s: replaced the stamp %s with %s%s\n", written.c_str(),
                 Quoted(StampId(change.previous_stamp)).c_str(), Quoted(id).c_str(), where);
  } else {
    std::fprintf(stderr, "affiliate-stamp: %s: stamped with %s%s\n", written.c_str(),
                 Quoted(id).c_str(), where);
  }
  return kExitOk;
}

int RunClear(const Arguments& arguments) {
  if (arguments.positional.size() != 1) return Usage("clear takes FILE");
  const std::string& path = arguments.positional[0];
  StampChange change;
  const Status status = EditFile(path, arguments.output, ClearEdit, "", &change);
  if (!status.ok()) return Fail(kExitBadInput, path + ": " + status.message());
  if (!change.had_stamp()) return Fail(kExitNoStamp, path + ": no stamp to clear");
  std::fprintf(stderr, "affiliate-stamp: %s: removed the stamp %s\n",
               (arguments.output.empty() ? path : arguments.output).c_str(),
               Quoted(StampId(change.previous_stamp)).c_str());
  return kExitOk;
}

int RunShow(const Arguments& arguments) {
  if (arguments.positional.size() != 1) return Usage("show takes FILE");
  const std::string& path = arguments.positional[0];
  RandomAccessFile file;
  StampReading reading;
  Status status = file.Open(path, false);
  if (status.ok()) status = ReadStampOf(file, &reading);
  if (!status.ok()) return Fail(kExitBadInput, status.message());
  const std::string id(reading.id.bytes, IdLength(reading.id));
  if (arguments.json) {
    std::printf("{\"stamped\":%s,\"signed\":%s", reading.stamped ? "true" : "false",
                reading.signed_file ? "true" : "false");
    if (reading.stamped) {
      std::printf(",\"id\":%s,\"id_hex\":\"%s\",\"order_url\":%s", JsonString(id).c_str(),
                  Hex(id).c_str(), JsonString(OrderUrl(reading.id)).c_str());
    }
    std::printf("}\n");
  }
  if (!reading.stamped) return Fail(kExitNoStamp, path + ": no stamp");
  if (!arguments.json) {
    std::printf("id: %s\norder url: %s\n", Quoted(id).c_str(), OrderUrl(reading.id).c_str());
  }
  return kExitOk;
}

int Run(const std::vector<std::string>& words) {
  if (words.empty()) return Usage("no command given");
  const std::string& command = words[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kToolHelp, stdout);
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("affiliate-stamp %s (reseller host %s, item code %s)\n", AFFILIATE_VERSION,
                AFFILIATE_RESELLER_HOST, AFFILIATE_ITEM_CODE);
    return kExitOk;
  }
  const struct {
    const char* name;
    const char* help;
    bool takes_output;
    bool takes_json;
    int (*run)(const Arguments&);
  } commands[] = {
      {"set", kSetHelp, true, false, RunSet},
      {"show", kShowHelp, false, true, RunShow},
      {"clear", kClearHelp, true, false, RunClear},
  };
  for (const auto& entry : commands) {
    if (command != entry.name) continue;
    Arguments arguments;
    std::string error;
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (!ParseArguments(rest, entry.takes_output, entry.takes_json, &arguments, &error)) {
      return Usage(command + ": " += error);
    }
    if (arguments.help) {
      std::fputs(entry.help, stdout);
      return kExitOk;
    }
    return entry.run(arguments);
  }
  return Usage("unknown command '" + command + "'");
}

}  // namespace
}  // namespace affiliate::stamp_tool

int main(int argc, char** argv) {
  return affiliate::stamp_tool::Run(std::vector<std::string>(argv + 1, argv + argc));
}
