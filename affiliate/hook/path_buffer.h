// The fixed path buffers of one OnInstallation call.
#ifndef AFFILIATE_HOOK_PATH_BUFFER_H_
#define AFFILIATE_HOOK_PATH_BUFFER_H_

#include <stddef.h>

namespace affiliate::hook {

// MAX_PATH characters and the terminating NUL.
constexpr size_t kPathBufferSize = 261;
constexpr size_t kMaxPathLength = kPathBufferSize - 1;

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Room for the separator and a file name of the form "registr.xxx".
constexpr size_t kOutputFileNameLength = 1 + 11;
constexpr size_t kMaxTargetDirLength = kMaxPathLength - kOutputFileNameLength;

using PathBuffer = char[kPathBufferSize];

// Copies `source` into `buffer` when it has at most `max_length` characters.
// A longer path is refused, never cut: a cut directory names another one.
bool CopyPath(const char* source, size_t max_length, PathBuffer& buffer);

// Replaces whatever follows the directory of length `directory_length` in
// `buffer` with the separator and `file_name`. The directory was checked
// against kMaxTargetDirLength, so the result always fits.
void SetFileName(size_t directory_length, const char* file_name, PathBuffer& buffer);

}  // namespace affiliate::hook

#endif  // AFFILIATE_HOOK_PATH_BUFFER_H_
