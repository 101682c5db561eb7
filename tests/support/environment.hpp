#pragma once
// Changing this test process's environment, on every system.
#include <string>

namespace kavro::test {

void set_env(const std::string& name, const std::string& value, bool overwrite = true);
void unset_env(const std::string& name);

}  // namespace kavro::test
