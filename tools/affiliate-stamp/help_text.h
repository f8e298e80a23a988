// What 'affiliate-stamp --help' and 'affiliate-stamp COMMAND --help' print:
// the synopsis of every command, and each command's options.
#ifndef TOOLS_AFFILIATE_STAMP_HELP_TEXT_H_
#define TOOLS_AFFILIATE_STAMP_HELP_TEXT_H_

namespace affiliate::stamp_tool {

extern const char kToolHelp[];
extern const char kSetHelp[];
extern const char kShowHelp[];
extern const char kClearHelp[];
extern const char kIndexHelp[];

}  // namespace affiliate::stamp_tool

#endif  // TOOLS_AFFILIATE_STAMP_HELP_TEXT_H_
