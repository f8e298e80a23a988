// Small files read whole: the configuration and the issued-ID list.
#ifndef TOOLS_AFFILIATE_SERVE_PLATFORM_TEXT_FILE_H_
#define TOOLS_AFFILIATE_SERVE_PLATFORM_TEXT_FILE_H_

#include <string>

namespace affiliate::serve {

// The whole of the file at `path`. On failure, `error` names the file and
// says why, in the system's words ("cannot read p.conf: No such file or
// directory").
bool ReadTextFile(const std::string& path, std::string* text, std::string* error);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_PLATFORM_TEXT_FILE_H_
