#pragma once
// Writing a file that must not exist yet.
#include <filesystem>
#include <string_view>

namespace kavro {

enum class NewFile {
  Written,
  Exists,  // the path names something already (a file, a folder, a symbolic link): left alone
  Failed,  // could not be made or written whole; nothing of it is left behind
};

// Creates the file exclusively (an existing path, a symbolic link included, is never opened, so
// nothing can be overwritten through it) and writes the bytes; a file that could not be written
// whole is removed again.
NewFile write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kavro
