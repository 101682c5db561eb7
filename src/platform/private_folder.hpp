#pragma once
// A folder of the user's alone (mode 0700) in the system's temporary folder, with a name nobody
// can guess, for files that a command the server runs reads or writes (a picture); removed with
// what it holds however the work ends (done, failed or cancelled).
#include <filesystem>
#include <string>

namespace kavro {

class PrivateFolder {
 public:
  // `prefix`: the start of its name. Throws std::system_error when none can be made.
  explicit PrivateFolder(const std::string& prefix);
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kavro
