/*
 * Sends the message as UTF-16 straight to a console, or as unconverted UTF-8 bytes when stderr is
 * redirected.
 */
#include <windows.h>

#include <cstdio>

#include "tools/affiliate-stamp/console.h"

namespace affiliate::stamp_tool {

namespace {

std::wstring Wide(const std::string& utf8, UINT code_page) {
  // The first call only measures, so that the second fills a string of exactly the needed length.
  const int length =
      MultiByteToWideChar(code_page, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                      length);
  return wide;
}

}  // namespace

void PrintError(const std::string& utf8_line) {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, which makes it the test for redirection.
  if (GetConsoleMode(handle, &mode) != FALSE) {
    const std::wstring wide = Wide(utf8_line + "\n", CP_UTF8);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // Redirected: UTF-8, like the file names it carries.
  std::fputs(utf8_line.c_str(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace affiliate::stamp_tool
