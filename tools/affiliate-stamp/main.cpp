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
#include "tools/affiliate-stamp/help_text.h"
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

struct Arguments {
  std::vector<std::string> positional;
  std::string output;
  std::optional<std::string> id_hex;
  bool json = false;
  bool help = false;
  bool version = false;
  bool quiet = false;
  bool allow_empty_id = false;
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

// The options a command takes besides --help and --version.
struct CommandOptions {
  bool output = false;
  bool json = false;
  bool id_hex = false;
  bool quiet = false;
  bool allow_empty_id = false;
};

// Options may stand anywhere after the command; "--" ends them. Every
// command takes --help and --version.
bool ParseArguments(const std::vector<std::string>& words, CommandOptions takes,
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
    } else if (word == "--version") {
      arguments->version = true;
    } else if (takes.quiet && (word == "-q" || word == "--quiet")) {
      arguments->quiet = true;
    } else if (takes.allow_empty_id && word == "--allow-empty-id") {
      arguments->allow_empty_id = true;
    } else if (takes.output && (word == "-o" || word == "--output")) {
      if (i + 1 == words.size()) {
        *error = word + " needs a file name";
        return false;
      }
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
  if (id.empty() && !arguments.allow_empty_id) {
    return Fail(kExitRefused,
                "the ID is empty (an unset variable?), and an empty ID credits no affiliate; "
                "give the ID, or add --allow-empty-id to stamp an empty one");
  }
  // Checked before any file is touched; the library checks it too.
  const Status valid = stamping::CheckId(id);
  if (!valid.ok()) return Fail(kExitRefused, valid.message());
  stamping::EditReport report;
  const int exit_code = RunEdit(arguments, path, stamping::Edit::Set(id), &report);
  if (exit_code != kExitOk) return exit_code;
  if (arguments.quiet) return kExitOk;
  const std::string written = arguments.output.empty() ? path : arguments.output;
  const char* where = report.signed_file ? " inside its Authenticode signature" : "";
  if (report.had_stamp) {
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
  if (!report.had_stamp) return Fail(kExitNoStamp, path + ": no stamp to clear");
  const std::string written = arguments.output.empty() ? path : arguments.output;
  if (report.still_stamped) {
    // Not quiet: the file is not what a clear is expected to leave.
    PrintError("affiliate-stamp: " + written + ": removed the stamp " + Quoted(report.previous_id) +
               ", but it still ends with a stamp, " + Quoted(report.remaining_id) +
               " (it was stamped twice, or came stamped); clear it again to remove that one too");
  } else if (!arguments.quiet) {
    PrintError("affiliate-stamp: " + written + ": removed the stamp " + Quoted(report.previous_id));
  }
  return kExitOk;
}

// What the next 'set' or 'clear' does with the undo record beside FILE.
void ReportPendingEdit(const std::string& path, const stamping::FileStamp& stamp) {
  const std::string label = "affiliate-stamp: " + path + ": ";
  switch (stamp.record_state) {
    case stamping::UndoRecordState::kNone:
      return;
    case stamping::UndoRecordState::kUnfinished:
      PrintError(label + "an edit of it was interrupted (undo record " + stamp.undo_record +
                 "); the next 'set' or 'clear' of it puts its old bytes back first, and this is "
                 "what it holds until then");
      return;
    case stamping::UndoRecordState::kNeverBegan:
      PrintError(label + "an edit of it was interrupted before it began (undo record " +
                 stamp.undo_record +
                 "), as an earlier version saved the record; the next 'set' or 'clear' of it "
                 "removes the record, and this is what it holds");
      return;
    case stamping::UndoRecordState::kDamaged:
    case stamping::UndoRecordState::kForeign:
    case stamping::UndoRecordState::kMismatch:
      PrintError(label + stamp.record_refusal.message());
      return;
  }
}

int RunShow(const Arguments& arguments) {
  if (arguments.positional.size() != 1) return Usage("show takes FILE");
  const std::string& path = arguments.positional[0];
  stamping::FileStamp stamp;
  const Status status = stamping::ShowStamp(path, &stamp);
  if (!status.ok()) return Failed(path, status);
  ReportPendingEdit(path, stamp);
  const stamping::StampReading& reading = stamp.reading;
  if (arguments.json) {
    std::printf("{\"stamped\":%s,\"signed\":%s", reading.stamped ? "true" : "false",
                reading.signed_file ? "true" : "false");
    if (reading.stamped) {
      // JSON strings are text, an ID is bytes: only a text ID is one.
      const std::string id = IsTextId(reading.id) ? JsonString(reading.id) : "null";
      std::printf(",\"id\":%s,\"id_hex\":\"%s\",\"order_url\":%s", id.c_str(),
                  Hex(reading.id).c_str(), JsonString(stamping::OrderUrl(reading.id)).c_str());
    }
    std::printf("}\n");
  }
  if (!reading.stamped) {
    PrintError("affiliate-stamp: " + path + ": no stamp" +
               (stamp.size == 0 ? " (it is empty: 0 bytes)" : ""));
  } else if (!arguments.json) {
    std::printf("id: %s\norder url: %s\n", Quoted(reading.id).c_str(),
                stamping::OrderUrl(reading.id).c_str());
  }
  // What it holds is shown either way; the status says a person must act.
  if (stamping::RefusesEdits(stamp.record_state)) return kExitRefused;
  return reading.stamped ? kExitOk : kExitNoStamp;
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

int PrintVersion() {
  std::printf("affiliate-stamp %s (reseller host %s, item code %s)\n", AFFILIATE_VERSION,
              AFFILIATE_RESELLER_HOST, AFFILIATE_ITEM_CODE);
  return kExitOk;
}

int Run(const std::vector<std::string>& words) {
  if (words.empty()) return Usage("no command given");
  const std::string& command = words[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kToolHelp, stdout);
    return kExitOk;
  }
  if (command == "--version") return PrintVersion();
  const struct {
    const char* name;
    const char* help;
    CommandOptions takes;
    int (*run)(const Arguments&);
  } commands[] = {
      {"set",
       kSetHelp,
       {/*output=*/true, /*json=*/false, /*id_hex=*/true, /*quiet=*/true,
        /*allow_empty_id=*/true},
       RunSet},
      {"show",
       kShowHelp,
       {/*output=*/false, /*json=*/true, /*id_hex=*/false, /*quiet=*/false,
        /*allow_empty_id=*/false},
       RunShow},
      {"clear",
       kClearHelp,
       {/*output=*/true, /*json=*/false, /*id_hex=*/false, /*quiet=*/true,
        /*allow_empty_id=*/false},
       RunClear},
      {"index",
       kIndexHelp,
       {/*output=*/true, /*json=*/true, /*id_hex=*/false, /*quiet=*/false,
        /*allow_empty_id=*/false},
       RunIndex},
  };
  for (const auto& entry : commands) {
    if (command != entry.name) continue;
    Arguments arguments;
    std::string error;
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (!ParseArguments(rest, entry.takes, &arguments, &error)) {
      return Usage(command + ": " += error);
    }
    if (arguments.help) {
      std::fputs(entry.help, stdout);
      return kExitOk;
    }
    if (arguments.version) return PrintVersion();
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
