/*
 * Gives tests real files in a directory of their own: the constructor creates it under the
 * system's temporary directory and the destructor deletes it.
 */
#include "tests/support/test_files.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace affiliate::testing {

namespace {

std::filesystem::path UniqueScratchPath() {
  // The counter separates directories made within one clock tick; being atomic, it also does so
  // across threads.
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::ostringstream name;
  name << "affiliate-test-" << stamp << "-" << counter++;
  return std::filesystem::temp_directory_path() / name.str();
}

}  // namespace

ScratchDir::ScratchDir() : path_(UniqueScratchPath()) {
  // False means the directory already existed, so a leftover one is never reused.
  if (!std::filesystem::create_directories(path_)) {
    throw std::runtime_error("cannot create scratch directory " + path_.string());
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The overload with an error code is used because an exception leaving a destructor would end
  // the program.
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::File(const std::string& name) const { return (path_ / name).string(); }

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::optional<std::string> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An empty file is not a failure: it yields an empty string.
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace affiliate::testing
