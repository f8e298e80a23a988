#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tools/affiliate-serve/platform/open_file.h"
#include "tools/affiliate-serve/platform/text_file.h"

namespace affiliate::serve {

bool ReadTextFile(const std::string& path, std::string* text, std::string* error) {
  const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  std::string contents;
  char buffer[8192];
  ssize_t got = file.get() < 0 ? -1 : 0;
  while (file.get() >= 0) {
    got = read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    contents.append(buffer, static_cast<size_t>(got));
  }
  if (got < 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  *text = std::move(contents);
  return true;
}

}  // namespace affiliate::serve
