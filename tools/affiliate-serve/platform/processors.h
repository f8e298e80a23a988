// How many processors this process may run on: its affinity mask (taskset,
// a container's or a service manager's CPU set), which the machine's
// processor count does not see. Linux only, like the server.
#ifndef TOOLS_AFFILIATE_SERVE_PROCESSORS_H_
#define TOOLS_AFFILIATE_SERVE_PROCESSORS_H_

namespace affiliate::serve {

// At least 1.
unsigned ProcessorsAvailable();

}  // namespace affiliate::serve

#endif  // TOOLS_AFFILIATE_SERVE_PROCESSORS_H_
