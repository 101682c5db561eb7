// Every server a test starts reports usage to a loopback port that refuses connections, unless
// the test points it elsewhere: no test sends a packet off the machine.
#include "support/environment.hpp"

namespace {
const int kStatsToLoopback = [] {
  kavro::test::set_env("KAVRO_STATS_URL", "https://127.0.0.1:9", false);
  return 0;
}();
}  // namespace
