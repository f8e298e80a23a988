// How many serving threads the server runs when the configuration leaves
// it to the server: two more than the processors it may run on. A thread
// whose sockets are all full then leaves its processor to another thread,
// not idle, and on a few processors the spare threads cut the CPU spent
// per byte sent; a few more cost the busiest loads their time slices.
#ifndef TOOLS_AFFILIATE_SERVE_THREAD_COUNT_H_
#define TOOLS_AFFILIATE_SERVE_THREAD_COUNT_H_

namespace affiliate::serve {

// The most threads the configuration allows, and so the default's bound.
inline constexpr unsigned kMostThreads = 1024;

// At least 3, at most kMostThreads.
unsigned DefaultThreadCount(unsigned processors);

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_THREAD_COUNT_H_
