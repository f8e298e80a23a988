/*
 * Loads the DLL by its full path beside the test program, so the system's search order cannot pick
 * another copy, and throws if the library or its export is missing.
 */
#include "tests/windows/loaded_library.h"

#include <stdexcept>

namespace affiliate::testing {

std::string ProgramDirectory() {
  char path[MAX_PATH];
  // A null module means the running program; "C:\t\run.exe" becomes "C:\t" below.
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string program(path, length);
  return program.substr(0, program.find_last_of('\\'));
}

LoadedLibrary::LoadedLibrary()
    : module_(LoadLibraryA((ProgramDirectory() + "\\affiliate.dll").c_str())) {
  if (module_ == nullptr) throw std::runtime_error("LoadLibrary(affiliate.dll) failed");
  // Through void(*)(): the one cast GCC accepts between unrelated function types.
  on_installation_ = reinterpret_cast<OnInstallationFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(module_, "OnInstallation")));
  if (on_installation_ == nullptr) throw std::runtime_error("no export OnInstallation");
}

// Pointers handed out by on_installation() must not be called after this.
LoadedLibrary::~LoadedLibrary() { FreeLibrary(module_); }

}  // namespace affiliate::testing
