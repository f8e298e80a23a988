#include "tools/affiliate-stamp/help_text.h"

namespace affiliate::stamp_tool {

const char kToolHelp[] =
    "usage: affiliate-stamp set FILE ID [-o OUT] [-q] [--allow-empty-id]\n"
    "       affiliate-stamp set FILE --id-hex HEX [-o OUT] [-q] [--allow-empty-id]\n"
    "       affiliate-stamp show FILE [--json]\n"
    "       affiliate-stamp clear FILE [-o OUT] [-q]\n"
    "       affiliate-stamp index FILE -o INDEX [--json]\n"
    "       affiliate-stamp [COMMAND] --help | --version\n"
    "\n"
    "Stamps setup files with the affiliate ID that affiliate.dll reads from their last bytes.\n"
    "\n"
    "commands:\n"
    "  set     stamp FILE with ID, replacing a stamp it has\n"
    "  show    print the ID the library reads from FILE and the order URL\n"
    "  clear   remove the stamp, giving back the file as it was before 'set'\n"
    "  index   write what planning needs of FILE to INDEX, for serving it from the index\n"
    "\n"
    "'affiliate-stamp COMMAND --help' describes a command. --version, alone or after a\n"
    "command, prints the version and the build settings the order URL uses.\n"
    "\n"
    "Exit status: 0 done; 1 no stamp (show, clear); 2 bad usage, or a file refused as it is\n"
    "(then unchanged), or for show an undo record that set and clear refuse; 3 another\n"
    "process is editing the file (nothing done; try again); 4 reading or writing failed:\n"
    "the message says what state the file is in.\n"
    "\n"
    "An edit in place is guarded by an undo record, FILE.affiliate-undo, while it runs:\n"
    "if it is interrupted, the next 'set' or 'clear' of FILE finishes it, and until then\n"
    "FILE holds its old or its new bytes, or the record says how to put them back.\n";

const char kSetHelp[] =
    "usage: affiliate-stamp set FILE ID [-o OUT] [-q] [--allow-empty-id]\n"
    "       affiliate-stamp set FILE --id-hex HEX [-o OUT] [-q] [--allow-empty-id]\n"
    "\n"
    "Stamps FILE with ID: at most 9 bytes, without zero bytes, carriage returns or 0x1A.\n"
    "An ID given as text is printable ASCII, the same bytes on every system; other bytes\n"
    "are given with --id-hex. A stamp FILE already ends in is replaced, not stacked. An\n"
    "empty file is refused.\n"
    "A PE file whose Authenticode signature ends the file keeps the stamp inside the\n"
    "signature, which still verifies. In place the cost does not grow with FILE's size\n"
    "(except for a signed file's checksum, one read).\n"
    "\n"
    "  --id-hex HEX      the ID's bytes in hex, two digits a byte (52c3ab2d31 for 5 bytes)\n"
    "  -o OUT            write the result to a new file that then replaces OUT, and leave\n"
    "                    FILE alone\n"
    "  -q, --quiet       say nothing on success\n"
    "  --allow-empty-id  stamp an empty ID, which credits no affiliate (refused without it,\n"
    "                    as an empty ID is most often an unset variable)\n"
    "  --                ends the options, for an ID that starts with '-'\n";

const char kShowHelp[] =
    "usage: affiliate-stamp show FILE [--json]\n"
    "\n"
    "Prints the ID exactly as affiliate.dll reads it from FILE and the order URL of the page\n"
    "it writes (with this build's reseller host and item code). Exit status 1 when FILE has\n"
    "no stamp; 2 when FILE's undo record is one that set and clear refuse (damaged, not a\n"
    "record, or no longer fitting FILE): the message says how to resolve it.\n"
    "\n"
    "  --json   one JSON object: stamped, signed, id (a string when the ID is printable\n"
    "           ASCII, else null), id_hex, order_url\n";

const char kClearHelp[] =
    "usage: affiliate-stamp clear FILE [-o OUT] [-q]\n"
    "\n"
    "Removes FILE's stamp and gives back the bytes FILE had before 'set'. Exit status 1 when\n"
    "FILE has no stamp (then OUT is left alone too). Says so when the result still ends in\n"
    "a stamp (FILE was stamped twice, or came stamped).\n"
    "\n"
    "  -o OUT        write the result to a new file that then replaces OUT, and leave FILE\n"
    "                alone\n"
    "  -q, --quiet   say nothing on success\n";

const char kIndexHelp[] =
    "usage: affiliate-stamp index FILE -o INDEX [--json]\n"
    "\n"
    "Writes FILE's index to INDEX: its size, its SHA-256 and the few bytes that planning a\n"
    "stamp reads, so that a server holding FILE and INDEX under FILE's digest can stamp any ID\n"
    "without parsing FILE again. Reads FILE once. Refuses a file that could not be stamped\n"
    "(for example an empty one, or a signed file whose certificate table does not end it),\n"
    "as serving does.\n"
    "\n"
    "  -o INDEX   the index is written to a new file that then replaces INDEX\n"
    "  --json     print one JSON object: size, sha256, signed\n";

}  // namespace affiliate::stamp_tool
