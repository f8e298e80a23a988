#include "tools/affiliate-serve/config/thread_count.h"

#include <algorithm>

namespace affiliate::serve {

namespace {

// Measured over loopback with wrk on the other cores: on 2 cores, 4
// threads sent a 100 MiB file at 16 connections 1.13 times as fast as 2
// threads, and 5 hardly faster than 4 for a 1 MiB file at 64; on 4 cores, 6
// threads sent the 1 MiB file at 64 connections 1.05 times as fast as 4,
// and 7 or 8 slower than 6.
constexpr unsigned kSpareThreads = 2;

}  // namespace

unsigned DefaultThreadCount(unsigned processors) {
  return std::min(std::max(processors, 1U), kMostThreads - kSpareThreads) + kSpareThreads;
}

}  // namespace affiliate::serve
