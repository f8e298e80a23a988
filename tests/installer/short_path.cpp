// Prints the short (8.3) form that Windows gives an existing path, in UTF-8,
// so that a shell test can see what a setup program passes to the DLL.
//
//   short_path PATH
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fputs("usage: short_path PATH\n", stderr);
    return 2;
  }
  // The first call gives the size with the terminating NUL, the second the
  // length without it.
  const DWORD size = GetShortPathNameW(argv[1], nullptr, 0);
  std::wstring short_path(size, L'\0');
  const DWORD length = size == 0 ? 0 : GetShortPathNameW(argv[1], short_path.data(), size);
  if (length == 0 || length >= size) {
    fprintf(stderr, "short_path: GetShortPathNameW failed (error %lu)\n", GetLastError());
    return 1;
  }
  const int wide_length = static_cast<int>(length);
  const int utf8_size =
      WideCharToMultiByte(CP_UTF8, 0, short_path.data(), wide_length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(utf8_size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, short_path.data(), wide_length, utf8.data(), utf8_size, nullptr,
                      nullptr);
  fwrite(utf8.data(), 1, utf8.size(), stdout);
  return 0;
}
