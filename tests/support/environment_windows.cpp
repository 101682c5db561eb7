#include <cstdlib>

#include "support/environment.hpp"

namespace kavro::test {

void set_env(const std::string& name, const std::string& value, bool overwrite) {
  if (!overwrite && std::getenv(name.c_str())) return;
  ::_putenv_s(name.c_str(), value.c_str());
}

// An empty value removes the variable on Windows.
void unset_env(const std::string& name) { ::_putenv_s(name.c_str(), ""); }

}  // namespace kavro::test
