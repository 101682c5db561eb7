/*
 * Creates a uniquely named temporary directory and deletes it with its contents on destruction.
 */
#include "platform/private_folder.hpp"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace kavro {

PrivateFolder::PrivateFolder(const std::string& prefix) {
  // mkdtemp replaces the six X characters in place, so the string must be writable.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

PrivateFolder::~PrivateFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kavro
