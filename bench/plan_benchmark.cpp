// Microseconds per stamped plan from a file's index, natively: what the
// edge module does per download before any byte is sent (the plan and the
// ETag's input). bench/edge_bench.mjs times the same in WebAssembly.
//
// Usage: plan_benchmark INDEX [ITERATIONS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "affiliate/stamping/file_index.h"
#include "affiliate/stamping/plan.h"
#include "serving/entity_tag_input.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: plan_benchmark INDEX [ITERATIONS]\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const affiliate::stamping::Bytes bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  affiliate::stamping::FileIndex index;
  const affiliate::stamping::Status status = ReadIndex(bytes.data(), bytes.size(), &index);
  if (!status.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], status.message().c_str());
    return 1;
  }
  const long iterations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20000;
  size_t checksum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < iterations; ++i) {
    affiliate::stamping::Plan plan;
    const std::string id = "R-" + std::to_string(i % 1000000);
    if (!PlanSet(index.parsed, id, &plan).ok()) return 1;
    checksum += affiliate::serve::EntityTagInput(index.sha256, plan).size();
  }
  const std::chrono::duration<double, std::micro> elapsed =
      std::chrono::steady_clock::now() - start;
  std::printf("native: %.1f us per plan (%ld plans, %zu bytes of ETag input)\n",
              elapsed.count() / static_cast<double>(iterations), iterations,
              checksum / static_cast<size_t>(iterations));
  return 0;
}
