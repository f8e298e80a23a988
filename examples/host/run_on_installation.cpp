// What a setup program does with the library: load it, find the export and
// call it with its own path and the directory it installs into.
//
//   run_on_installation SETUP_FILE TARGET_DIR
#include <stdio.h>
#include <windows.h>

using OnInstallationFunction = void(__cdecl*)(const char* setupPath, const char* targetDir);

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: run_on_installation SETUP_FILE TARGET_DIR\n");
    return 2;
  }
  HMODULE library = LoadLibraryA("affiliate.dll");
  if (library == nullptr) {
    fprintf(stderr, "run_on_installation: cannot load affiliate.dll (error %lu)\n", GetLastError());
    return 1;
  }
  const auto on_installation = reinterpret_cast<OnInstallationFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "OnInstallation")));
  if (on_installation == nullptr) {
    fprintf(stderr, "run_on_installation: affiliate.dll has no export OnInstallation\n");
    FreeLibrary(library);
    return 1;
  }
  on_installation(argv[1], argv[2]);
  FreeLibrary(library);
  return 0;
}
