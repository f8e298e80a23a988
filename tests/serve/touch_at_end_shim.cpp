// Preloaded into affiliate-serve by its tests: every sendfile call that
// reaches the end of the file it sends from moves that file's modification
// time on, as a writer would between the file's last stretch going out
// and the in-memory bytes after it (the stamp). The server must then cut
// the download short, never finish it.
//
// <sys/sendfile.h> is left out: with 64-bit offsets it renames sendfile to
// sendfile64, and both names are the ones to stand in for.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

using SendFile = ssize_t (*)(int, int, off_t*, size_t);

void TouchIfAtEnd(int file, const off_t* offset) {
  struct stat info {};
  if (offset == nullptr || fstat(file, &info) != 0 || *offset != info.st_size) return;
  // Ahead by a second: a change whatever the clock's granularity.
  const timespec times[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec + 1, info.st_mtim.tv_nsec}};
  futimens(file, times);
}

}  // namespace

extern "C" ssize_t sendfile(int socket, int file, off_t* offset, size_t count) {
  static const auto next = reinterpret_cast<SendFile>(dlsym(RTLD_NEXT, "sendfile"));
  const ssize_t sent = next(socket, file, offset, count);
  if (sent > 0) TouchIfAtEnd(file, offset);
  return sent;
}

extern "C" ssize_t sendfile64(int socket, int file, off_t* offset, size_t count) {
  static const auto next = reinterpret_cast<SendFile>(dlsym(RTLD_NEXT, "sendfile64"));
  const ssize_t sent = next(socket, file, offset, count);
  if (sent > 0) TouchIfAtEnd(file, offset);
  return sent;
}
