// The cost of one OnInstallation call against the size of the setup file:
// the stamp sits in the last bytes, so time and bytes read must stay flat
// from 1 KiB to 5 GiB. The large files are sparse: they take no disk space.
//
//   bytes_read_per_call: what the process read from files per call, from
//   /proc/self/io (the setup file is the only file it reads).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "affiliate/hook/on_installation.h"

namespace {

int64_t BytesReadByProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// A sparse setup file of `size` bytes whose last bytes are a stamp.
std::string MakeSetupFile(const std::string& dir, int64_t size) {
  std::string path = dir + "/setup-" + std::to_string(size) + ".exe";
  const std::string stamp = "BENCH12347aff";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ftruncate(fd, size) != 0 ||
      pwrite(fd, stamp.data(), stamp.size(), size - static_cast<int64_t>(stamp.size())) !=
          static_cast<ssize_t>(stamp.size())) {
    perror(path.c_str());
    exit(1);
  }
  close(fd);
  return path;
}

void BM_OnInstallation(benchmark::State& state) {
  char dir_template[] = "/tmp/affiliate-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string setup = MakeSetupFile(dir, state.range(0));

  const int64_t read_before = BytesReadByProcess();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    OnInstallation(setup.c_str(), dir.c_str());
  }
  const int64_t read_after = BytesReadByProcess();

  state.counters["bytes_read_per_call"] =
      static_cast<double>(read_after - read_before) / static_cast<double>(state.iterations());
  state.counters["file_MiB"] = static_cast<double>(state.range(0)) / (1 << 20);
  unlink(setup.c_str());
  unlink((dir + "/registr.aff").c_str());
  unlink((dir + "/registr.htm").c_str());
  rmdir(dir.c_str());
}

BENCHMARK(BM_OnInstallation)->Arg(1LL << 10)->Arg(1LL << 30)->Arg(5LL << 30);

}  // namespace

BENCHMARK_MAIN();
