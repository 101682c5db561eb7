/*
 * Hands both calls to the C library; without overwrite, a variable already set, even to an empty
 * value, keeps it.
 */
#include <cstdlib>

#include "support/environment.hpp"

namespace kavro::test {

void set_env(const std::string& name, const std::string& value, bool overwrite) {
  ::setenv(name.c_str(), value.c_str(), overwrite ? 1 : 0);
}

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace kavro::test
