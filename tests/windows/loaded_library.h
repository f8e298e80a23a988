// affiliate.dll as a setup program meets it: loaded from the test program's
// own directory with LoadLibrary, its export found with GetProcAddress.
#ifndef TESTS_WINDOWS_LOADED_LIBRARY_H_
#define TESTS_WINDOWS_LOADED_LIBRARY_H_

#include <windows.h>

#include <string>

namespace affiliate::testing {

using OnInstallationFunction = void(__cdecl*)(const char*, const char*);

class LoadedLibrary {
 public:
  LoadedLibrary();
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  HMODULE module() const { return module_; }
  OnInstallationFunction on_installation() const { return on_installation_; }

 private:
  HMODULE module_;
  OnInstallationFunction on_installation_ = nullptr;
};

// The directory of the running program, where the build puts the DLL too.
std::string ProgramDirectory();

}  // namespace affiliate::testing

#endif  // TESTS_WINDOWS_LOADED_LIBRARY_H_
