#include <sched.h>

#include <algorithm>
#include <thread>

#include "tools/affiliate-serve/platform/processors.h"

namespace affiliate::serve {

unsigned ProcessorsAvailable() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace affiliate::serve
