#pragma once
// Writing a file that must not exist yet.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <string_view>

namespace kavro {

enum class NewFile {
  Written,
  Exists,  // the path names something already (a file, a folder, a symbolic link): left alone
  Failed,  // could not be made or written whole; nothing of it is left behind
};
struct NewFileOutcome {
  NewFile outcome;
  std::error_code error;  // why it failed
};

// Creates the file exclusively (an existing path, a symbolic link included, is never opened, so
// nothing can be overwritten through it) and writes the bytes; a file that could not be written
// whole is removed again.
NewFileOutcome write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the file exclusively as write_new_file does and opens it for writing (and seeking back),
// for a file written over time; nothing when it could not be made (`outcome` says why).
std::FILE* open_new_file(const std::filesystem::path& path, NewFileOutcome& outcome);

// Why the path would not make a new ordinary file on this system, in a few words, or nothing.
// (Windows: a stream of a file, a device's name such as NUL.png or COM1.png, a device path.)
std::optional<std::string> not_an_ordinary_file(const std::filesystem::path& path);

}  // namespace kavro
