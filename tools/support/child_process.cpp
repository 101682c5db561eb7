/*
 * Reads a whole file as bytes; one that cannot be opened gives an empty string.
 */
#include "child_process.hpp"

#include <fstream>
#include <sstream>

namespace kavro::support {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace kavro::support
