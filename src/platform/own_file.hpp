#pragma once
// A file the server wrote and reads back (a recording served as a resource) is read only while
// its path still names that very file: not through a link, never a FIFO or a device put in its
// place, not another file, and not the same file grown or cut since it was finished.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace kavro {

// A file as the system knows it: where it lives (device and inode; on Windows the volume and the
// file's index), its size, and when the system last changed it (POSIX: its change time, which
// nobody can set; Windows: its creation and last write times). A file removed and made again
// often gets the old one's inode at once: the time tells them apart.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of a file the server has open (its buffers written out first by the caller);
// nothing when the stream is on no file the system can name.
std::optional<FileIdentity> identity_of(std::FILE* file);

enum class OwnFile {
  Same,     // the path names the very file
  Gone,     // nothing is there (or it cannot be looked at)
  Changed,  // something else is there, or the file is not as it was
};

// Where the path stands, without following a link or opening anything.
OwnFile check_own_file(const std::filesystem::path& path, const FileIdentity& identity);

// Reads the very file: opened without following a link and without waiting (a FIFO or a device
// is never waited on), then checked on the open file as check_own_file checks the path. `take`
// gets its bytes in pieces of `piece` bytes (the last may be shorter); a file that turns out to
// differ from its size while it is read is Changed (what `take` got is then to be dropped).
OwnFile read_own_file(const std::filesystem::path& path, const FileIdentity& identity, std::size_t piece,
                      const std::function<void(std::string_view)>& take);

}  // namespace kavro
