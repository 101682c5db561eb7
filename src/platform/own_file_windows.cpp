/*
 * Does the same identity check and piecewise read through Windows handles. Both ways in, a
 * stream's handle and a path opened in place, end in identity_of_handle, which yields an identity
 * only for a plain disk file. read_own_file checks the path first, then the handle it will read
 * from, and only then passes bytes to the callback.
 */
#include <windows.h>
#include <io.h>

#include <string>

#include "platform/own_file.hpp"

namespace kavro {

namespace {

// Opened without following a reparse point (a link), for reading or for its attributes alone.
HANDLE open_in_place(const std::filesystem::path& path, DWORD access) {
  // Sharing read, write and delete lets the open succeed beside other handles that hold such
  // access. Backup semantics let a directory open too, so that identity_of_handle can reject it by
  // its attributes.
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::optional<FileIdentity> identity_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    return std::nullopt;
  // Joins the two 32-bit halves: high 1 and low 5 give 4294967301.
  const auto time = [](FILETIME t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  // Both times are folded into one number that serves only for comparison, so overflow in the
  // multiplication does no harm.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                      time(info.ftCreationTime) ^ (time(info.ftLastWriteTime) * 31)};
}

bool gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

std::optional<FileIdentity> identity_of(std::FILE* file) {
  const int descriptor = file ? ::_fileno(file) : -1;
  // The handle still belongs to the stream, so it is not closed here.
  const auto handle = descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return identity_of_handle(handle);
}

OwnFile check_own_file(const std::filesystem::path& path, const FileIdentity& identity) {
  const HANDLE handle = open_in_place(path, FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return gone(::GetLastError()) ? OwnFile::Gone : OwnFile::Changed;
  const std::optional<FileIdentity> found = identity_of_handle(handle);
  ::CloseHandle(handle);
  // An empty result never equals an identity, so a directory or link at the path gives Changed.
  return found == identity ? OwnFile::Same : OwnFile::Changed;
}

OwnFile read_own_file(const std::filesystem::path& path, const FileIdentity& identity, std::size_t piece,
                      const std::function<void(std::string_view)>& take) {
  if (const OwnFile now = check_own_file(path, identity); now != OwnFile::Same) return now;
  const HANDLE handle = open_in_place(path, GENERIC_READ);
  if (handle == INVALID_HANDLE_VALUE) return gone(::GetLastError()) ? OwnFile::Gone : OwnFile::Changed;
  OwnFile outcome = identity_of_handle(handle) == identity ? OwnFile::Same : OwnFile::Changed;
  std::string buffer(outcome == OwnFile::Same ? piece : 0, '\0');
  std::uint64_t total = 0;
  for (std::size_t filled = 0; outcome == OwnFile::Same;) {
    DWORD n = 0;
    // ReadFile counts in a DWORD, so one call asks for at most 1 GiB; a larger piece is filled
    // over several turns.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - filled, 1u << 30));
    // On failure the changed outcome keeps a partly filled buffer from the callback.
    if (!::ReadFile(handle, buffer.data() + filled, want, &n, nullptr)) outcome = OwnFile::Changed;
    filled += n;
    total += n;
    if (total > identity.size) outcome = OwnFile::Changed;
    if (outcome == OwnFile::Same && (filled == buffer.size() || n == 0) && filled > 0) {
      take(std::string_view(buffer.data(), filled));
      filled = 0;
    }
    if (n == 0) break;
  }
  ::CloseHandle(handle);
  // Fewer bytes than the identity's size also means Changed, even though earlier pieces were
  // already handed over.
  if (outcome == OwnFile::Same && total != identity.size) outcome = OwnFile::Changed;
  return outcome;
}

}  // namespace kavro
