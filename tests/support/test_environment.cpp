// Every server a test starts reports usage to a loopback port that refuses connections, unless
// the test points it elsewhere: no test sends a packet off the machine.
#include <cstdlib>

namespace {
const int kStatsToLoopback = [] {
  ::setenv("KAVRO_STATS_URL", "https://127.0.0.1:9", 0);
  return 0;
}();
}  // namespace
