// affiliate-stamp: stamps setup files with an affiliate ID, shows and clears
// stamps, over the stamping library.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "affiliate/output/build_settings.h"
#include "affiliate/stamping/file_edit.h"
#include "affiliate/stamping/file_indexing.h"
#include "affiliate/stamping/id_rules.h"
#include "affiliate/stamping/order_url.h"
#include "affiliate/version.h"
#include "tools/affiliate-stamp/console.h"
#include "tools/affiliate-stamp/id_argument.h"
#include "tools/common/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace affiliate::stamp_tool {
namespace {

using stamping::ErrorCode;
using stamping::Status;
using tools::Hex;
using tools::JsonString;
using tools::Quoted;

// Callers' scripts tell the outcomes apart by these numbers. kToolHelp spells them out, so the two
// must change together.
constexpr int kExitOk = 0;
constexpr int kExitNoStamp = 1;
constexpr int kExitRefused = 2;
constexpr int kExitBusy = 3;
constexpr int kExitFailed = 4;

constexpr char kToolHelp[] =
    "usage: affiliate-stamp COMMAND ...\n"
    "\n"
    "Stamps setup files with the affiliate ID that affiliate.dll reads from their last bytes.\n"
    "\n"
    "commands:\n"
    "  set FILE ID [-o OUT]   stamp FILE with ID, replacing a stamp it has\n"
    "  set FILE --id-hex HEX  the same with an ID given as the hex of its bytes\n"
    "  show FILE [--json]     print the ID the library reads from FILE and the order URL\n"
    "  clear FILE [-o OUT]    remove the stamp, giving back the file as it was before 'set'\n"
    "  index FILE -o INDEX    write what planning needs of FILE, for serving it from the index\n"
    "\n"
    "'affiliate-stamp COMMAND --help' describes a command; --version prints the version and\n"
    "the build settings the order URL uses.\n"
    "\n"
    "Exit status: 0 done; 1 no stamp (show, clear); 2 bad usage, or a file refused as it is\n"
    "(then unchanged); 3 another process is editing the file (nothing done; try again);\n"
    "4 reading or writing failed: the message says what state the file is in.\n"
    "\n"
    "An edit in place is guarded by an undo record, FILE.affiliate-undo, while it runs:\n"
    "if it is interrupted, the next 'set' or 'clear' of FILE finishes it, and until then\n"
    "FILE holds its old or its new bytes, or the record says how to put them back.\n";

// The example needs --id-hex because its bytes c3 and ab lie above 0x7E, outside what IdFromText
// accepts.
constexpr char kSetHelp[] =
    "usage: affiliate-stamp set FILE ID [-o OUT]\n"
    "       affiliate-stamp set FILE --id-hex HEX [-o OUT]\n"
    "\n"
    "Stamps FILE with ID: at most 9 bytes, without zero bytes, carriage returns or 0x1A;\n"
    "an empty ID is a valid stamp. An ID given as text is printable ASCII, the same bytes\n"
    "on every system; other bytes are given with --id-hex. A stamp FILE already ends in is\n"
    "replaced, not stacked.\n"
    "A PE file whose Authenticode signature ends the file keeps the stamp inside the\n"
    "signature, which still verifies. In place the cost does not grow with FILE's size\n"
    "(except for a signed file's checksum, one read).\n"
    "\n"
    "  --id-hex HEX  the ID's bytes in hex, two digits a byte (52c3ab2d31 for 5 bytes)\n"
    "  -o OUT        write the result to a new file that then replaces OUT, and leave FILE\n"
    "                alone\n"
    "  --            ends the options, for an ID that starts with '-'\n";

constexpr char kShowHelp[] =
    "usage: affiliate-stamp show FILE [--json]\n"
    "\n"
    "Prints the ID exactly as affiliate.dll reads it from FILE and the order URL of the page\n"
    "it writes (with this build's reseller host and item code). Exit status 1 when FILE has\n"
    "no stamp.\n"
    "\n"
    "  --json   one JSON object: stamped, signed, id (a string when the ID is printable\n"
    "           ASCII, else null), id_hex, order_url\n";

constexpr char kClearHelp[] =
    "usage: affiliate-stamp clear FILE [-o OUT]\n"
    "\n"
    "Removes FILE's stamp and gives back the bytes FILE had before 'set'. Exit status 1 when\n"
    "FILE has no stamp (then OUT is left alone too).\n"
    "\n"
    "  -o OUT   write the result to a new file that then replaces OUT, and leave FILE alone\n";

constexpr char kIndexHelp[] =
    "usage: affiliate-stamp index FILE -o INDEX [--json]\n"
    "\n"
    "Writes FILE's index to INDEX: its size, its SHA-256 and the few bytes that planning a\n"
    "stamp reads, so that a server holding FILE and INDEX under FILE's digest can stamp any ID\n"
    "without parsing FILE again. Reads FILE once. Refuses a file that could not be stamped\n"
    "(for example a signed file whose certificate table does not end it), as serving does.\n"
    "\n"
    "  -o INDEX   the index is written to a new file that then replaces INDEX\n"
    "  --json     print one JSON object: size, sha256, signed\n";

// What ParseArguments found. An empty output stands for no -o. id_hex is optional instead, because
// an empty hex string is a valid request for the empty ID and must differ from an absent option.
struct Arguments {
  std::vector<std::string> positional;
  std::string output;
  std::optional<std::string> id_hex;
  bool json = false;
  bool help = false;
};

// Hands back the code it was given, so that a caller can report and leave in one return statement.
int Fail(int code, const std::string& message) {
  PrintError("affiliate-stamp: " + message);
  return code;
}

int Usage(const std::string& message) {
  return Fail(kExitRefused, message + " (see 'affiliate-stamp --help')");
}

// A code not listed here counts as a refusal, which kToolHelp describes as leaving the file
// unchanged. An ErrorCode for which that does not hold needs a case of its own.
int ExitCodeFor(ErrorCode code) {
  switch (code) {
    case ErrorCode::kBusy:
      return kExitBusy;
    case ErrorCode::kIo:
    case ErrorCode::kFileChanged:
    case ErrorCode::kUndoFailed:
      return kExitFailed;
    default:
      return kExitRefused;
  }
}

int Failed(const std::string& path, const Status& status) {
  return Fail(ExitCodeFor(status.code()), path + ": " + status.message());
}

// The options a command takes besides --help.
struct CommandOptions {
  // Off unless a command's row in Run turns it on; an option that is off ends up as an unknown
  // option in ParseArguments instead of being ignored.
  bool output = false;
  bool json = false;
  bool id_hex = false;
};

// Options may stand anywhere after the command; "--" ends them.
bool ParseArguments(const std::vector<std::string>& words, CommandOptions takes,
                    Arguments* arguments, std::string* error) {
  bool options_ended = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // An empty word is positional, since `set FILE ""` asks for the empty ID, and testing for it
    // first keeps word[0] meaningful. A lone "-" is positional too. After "--" everything is: `set
    // FILE -- -a1` gives the ID "-a1".
    if (options_ended || word.empty() || word[0] != '-' || word == "-") {
      arguments->positional.push_back(word);
    } else if (word == "--") {
      options_ended = true;
    } else if (word == "--help" || word == "-h") {
      // Parsing goes on, so an unknown option further along is still an error.
      arguments->help = true;
    } else if (takes.output && (word == "-o" || word == "--output")) {
      if (i + 1 == words.size()) {
        *error = word + " needs a file name";
        return false;
      }
      // Takes the next word whatever it looks like, even one that starts with '-', and steps past
      // it so that it is not parsed again. When the option is repeated, the last value wins.
      arguments->output = words[++i];
    } else if (takes.id_hex && word == "--id-hex") {
      if (i + 1 == words.size()) {
        *error = word + " needs the ID's bytes in hex";
        return false;
      }
      arguments->id_hex = words[++i];
    } else if (takes.json && word == "--json") {
      arguments->json = true;
    } else {
      *error = "unknown option " + word;
      return false;
    }
  }
  return true;
}

void ReportRecovery(const std::string& path, stamping::Recovery recovery) {
  // The user hears only of bytes that were put back. There is no default case, so a compiler can
  // warn when a Recovery value is added and not handled here.
  switch (recovery) {
    case stamping::Recovery::kNone:
    case stamping::Recovery::kDiscarded:
      return;
    case stamping::Recovery::kRestoredOld:
      PrintError("affiliate-stamp: " + path +
                 ": an earlier edit of it was interrupted; its old bytes were put back first");
      return;
  }
}

// The part that set and clear share: whether -o was given decides between changing FILE itself and
// writing a copy. The report is filled for the caller, which words its message from it.
int RunEdit(const Arguments& arguments, const std::string& path, const stamping::Edit& edit,
            stamping::EditReport* report) {
  const Status status = arguments.output.empty()
                            ? stamping::EditInPlace(path, edit, report)
                            : stamping::EditToCopy(path, arguments.output, edit, report);
  // Comes before the status is looked at, because an earlier edit may have been undone even when
  // the new one then fails.
  ReportRecovery(path, report->recovery);
  return status.ok() ? kExitOk : Failed(path, status);
}

int RunSet(const Arguments& arguments) {
  // With --id-hex only FILE is left as a positional word; a second one would be a second ID and is
  // refused.
  const size_t expected = arguments.id_hex ? 1 : 2;
  if (arguments.positional.size() != expected) {
    return Usage(arguments.id_hex ? "set takes FILE, and the ID once" : "set takes FILE and ID");
  }
  const std::string& path = arguments.positional[0];
  std::string id;
  std::string error;
  const bool given = arguments.id_hex ? IdFromHex(*arguments.id_hex, &id, &error)
                                      : IdFromText(arguments.positional[1], &id, &error);
  if (!given) return Fail(kExitRefused, error);
  // Checked before any file is touched; the library checks it too.
  const Status valid = stamping::CheckId(id);
  if (!valid.ok()) return Fail(kExitRefused, valid.message());
  stamping::EditReport report;
  const int exit_code = RunEdit(arguments, path, stamping::Edit::Set(id), &report);
  if (exit_code != kExitOk) return exit_code;
  // The message names the file that received the stamp, which is OUT when -o was given.
  const std::string written = arguments.output.empty() ? path : arguments.output;
  const char* where = report.signed_file ? " inside its Authenticode signature" : "";
  if (report.had_stamp) {
    // Goes to stderr although it reports success, so set and clear print nothing on stdout apart
    // from their help.
    PrintError("affiliate-stamp: " + written + ": replaced the stamp " +
               Quoted(report.previous_id) + " with " + Quoted(id) + where);
  } else {
    PrintError("affiliate-stamp: " + written + ": stamped with " + Quoted(id) + where);
  }
  return kExitOk;
}

int RunClear(const Arguments& arguments) {
  if (arguments.positional.size() != 1) return Usage("clear takes FILE");
  const std::string& path = arguments.positional[0];
  stamping::EditReport report;
  const int exit_code = RunEdit(arguments, path, stamping::Edit::Clear(), &report);
  if (exit_code != kExitOk) return exit_code;
  // An edit that finds no stamp still comes back from RunEdit as a success; only the report tells
  // the two apart, and it becomes exit status 1 here.
  if (!report.had_stamp) return Fail(kExitNoStamp, path + ": no stamp to clear");
  PrintError("affiliate-stamp: " + (arguments.output.empty() ? path : arguments.output) +
             ": removed the stamp " + Quoted(report.previous_id));
  return kExitOk;
}

int RunShow(const Arguments& arguments) {
  if (arguments.positional.size() != 1) return Usage("show takes FILE");
  const std::string& path = arguments.positional[0];
  stamping::FileStamp stamp;
  const Status status = stamping::ShowStamp(path, &stamp);
  if (!status.ok()) return Failed(path, status);
  // A notice only: the reading is still printed and decides the exit status. On stderr it does not
  // mix with the JSON object.
  if (stamp.interrupted_edit) {
    PrintError("affiliate-stamp: " + path + ": an edit of it was interrupted (undo record " +
               stamp.undo_record +
               "); the next 'set' or 'clear' finishes it, and this is what it holds until then");
  }
  const stamping::StampReading& reading = stamp.reading;
  // A file without a stamp gets an object too, with just the first two keys:
  // {"stamped":false,"signed":false}.
  if (arguments.json) {
    std::printf("{\"stamped\":%s,\"signed\":%s", reading.stamped ? "true" : "false",
                reading.signed_file ? "true" : "false");
    if (reading.stamped) {
      // JSON strings are text, an ID is bytes: only a text ID is one.
      const std::string id = IsTextId(reading.id) ? JsonString(reading.id) : "null";
      // An ID holding the byte 0xC3 has null for id, so id_hex is the key that carries any ID. The
      // values from JsonString bring their own quotes, which is why only id_hex is quoted in the
      // format.
      std::printf(",\"id\":%s,\"id_hex\":\"%s\",\"order_url\":%s", id.c_str(),
                  Hex(reading.id).c_str(), JsonString(stamping::OrderUrl(reading.id)).c_str());
    }
    std::printf("}\n");
  }
  // Reached with --json as well, after the object: the message goes to stderr, and scripts can
  // rely on the status in both forms.
  if (!reading.stamped) return Fail(kExitNoStamp, path + ": no stamp");
  if (!arguments.json) {
    std::printf("id: %s\norder url: %s\n", Quoted(reading.id).c_str(),
                stamping::OrderUrl(reading.id).c_str());
  }
  return kExitOk;
}

int RunIndex(const Arguments& arguments) {
  if (arguments.positional.size() != 1) return Usage("index takes FILE");
  // ParseArguments does not know which options a command requires, so that is checked here. An
  // index has no in-place form to fall back on.
  if (arguments.output.empty()) return Usage("index needs -o INDEX");
  const std::string& path = arguments.positional[0];
  stamping::FileIndex index;
  const Status status = stamping::IndexFile(path, arguments.output, &index);
  if (!status.ok()) return Failed(path, status);
  // Hex works on a string, so the digest's bytes are copied into one.
  const std::string digest = Hex(std::string(index.sha256.begin(), index.sha256.end()));
  // Only the presence of a certificate counts; no signature is verified here.
  const bool signed_file = index.parsed.certificate.has_value();
  if (arguments.json) {
    // %llu needs exactly an unsigned long long, hence the cast.
    std::printf("{\"size\":%llu,\"sha256\":\"%s\",\"signed\":%s}\n",
                static_cast<unsigned long long>(index.parsed.size), digest.c_str(),
                signed_file ? "true" : "false");
  }
  // Printed with --json too; being on stderr, it leaves the object alone on stdout.
  PrintError("affiliate-stamp: " + arguments.output + ": index of " + path + " (" +
             std::to_string(index.parsed.size) + " bytes, sha256 " + digest + ")");
  return kExitOk;
}

// Expects the words without the program's name, so words[0] is the command. For `set a.exe X1 -o
// b.exe` the row of set is found, ParseArguments yields the positional words a.exe and X1 and the
// output b.exe, and RunSet has RunEdit write a stamped copy. What the command returns becomes the
// exit status.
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
  // One row ties together a command's name, help text, accepted options and function. A new
  // command needs a row here and its lines in kToolHelp.
  const struct {
    const char* name;
    const char* help;
    CommandOptions takes;
    int (*run)(const Arguments&);
  } commands[] = {
      {"set", kSetHelp, {/*output=*/true, /*json=*/false, /*id_hex=*/true}, RunSet},
      {"show", kShowHelp, {/*output=*/false, /*json=*/true, /*id_hex=*/false}, RunShow},
      {"clear", kClearHelp, {/*output=*/true, /*json=*/false, /*id_hex=*/false}, RunClear},
      {"index", kIndexHelp, {/*output=*/true, /*json=*/true, /*id_hex=*/false}, RunIndex},
  };
  for (const auto& entry : commands) {
    if (command != entry.name) continue;
    Arguments arguments;
    std::string error;
    // Without the command word, so that positional[0] is FILE in the functions the rows name.
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (!ParseArguments(rest, entry.takes, &arguments, &error)) {
      return Usage(command + ": " += error);
    }
    // Looked at before the command runs, so `set --help` works without FILE and ID, whose count
    // RunSet checks.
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

#ifdef _WIN32
// The wide-character command line, so that file names the ANSI code page
// cannot hold arrive intact; passed on as UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    // The -1 makes the count include the terminating zero: a word of 5 bytes gives 6, and the
    // string is sized to 5. The second call then writes that zero onto the string's own
    // terminator. A failed conversion gives 0 and so an empty word.
    const int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string word(static_cast<size_t>(length > 0 ? length - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, word.data(), length, nullptr, nullptr);
    words.push_back(std::move(word));
  }
  return affiliate::stamp_tool::Run(words);
}
#else
// The arguments are passed on as the bytes the system gave, with no conversion; the program's name
// is left out, as Run expects.
int main(int argc, char** argv) {
  return affiliate::stamp_tool::Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
