// Real files on disk for tests: a scratch directory and whole-file helpers.
#ifndef TESTS_SUPPORT_TEST_FILES_H_
#define TESTS_SUPPORT_TEST_FILES_H_

#include <filesystem>
#include <optional>
#include <string>

namespace affiliate::testing {

// A fresh, empty directory that is removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory, as an 8-bit string.
  std::string File(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

void WriteBytes(const std::string& path, const std::string& bytes);
// The file's bytes, or nothing when it cannot be opened.
std::optional<std::string> ReadBytes(const std::string& path);
bool Exists(const std::string& path);

}  // namespace affiliate::testing

#endif  // TESTS_SUPPORT_TEST_FILES_H_
