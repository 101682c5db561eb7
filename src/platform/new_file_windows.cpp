/*
 * Creates files that must not exist yet through CreateFileW with CREATE_NEW, which makes the
 * existence check and the creation one step. One function writes all the bytes and closes, the
 * other hands back an open stream; both delete the file if a later step fails. The name check
 * works on the path's text alone and touches no file, and neither creating function calls it, so
 * that is left to their callers.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <cwctype>

#include "platform/new_file.hpp"

namespace kavro {

NewFileOutcome write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // Share mode 0 keeps everyone else from opening the file until it is complete.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const bool exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return {exists ? NewFile::Exists : NewFile::Failed, std::error_code(static_cast<int>(error), std::system_category())};
  }
  DWORD failure = 0;
  for (std::size_t done = 0; !failure && done < bytes.size();) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so large data goes in steps of at most 1 GiB: 2.5 GiB takes
    // at least three writes.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) failure = ::GetLastError();
    else if (written == 0) failure = ERROR_DISK_FULL;
    done += written;
  }
  if (!::CloseHandle(file) && !failure) failure = ::GetLastError();
  if (!failure) return {NewFile::Written, {}};
  ::DeleteFileW(path.c_str());
  return {NewFile::Failed, std::error_code(static_cast<int>(failure), std::system_category())};
}

std::FILE* open_new_file(const std::filesystem::path& path, NewFileOutcome& outcome) {
  // Others may read the file while it is still being written, but not write or delete it.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const bool exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    outcome = {exists ? NewFile::Exists : NewFile::Failed, std::error_code(static_cast<int>(error), std::system_category())};
    return nullptr;
  }
  // Ownership moves with each success, from handle to descriptor to stream, and closing the newest
  // owner closes those beneath it. The cleanup below therefore closes only the last one reached,
  // and does so before deleting, since the open handle does not share deletion.
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  std::FILE* stream = descriptor < 0 ? nullptr : ::_fdopen(descriptor, "wb");
  if (!stream) {
    if (descriptor < 0) ::CloseHandle(file);
    else ::_close(descriptor);
    ::DeleteFileW(path.c_str());
    outcome = {NewFile::Failed, std::make_error_code(std::errc::too_many_files_open)};
    return nullptr;
  }
  outcome = {NewFile::Written, {}};
  return stream;
}

namespace {

// The names Windows keeps for devices, whatever extension follows: NUL.png is the null device.
bool names_a_device(std::wstring name) {
  // Cuts at the first dot, not the last: "con .tar.gz" becomes "con ", then "con" without its
  // blank, and "CON" in capitals, which matches. "console.png" becomes "CONSOLE" and does not.
  name = name.substr(0, name.find(L'.'));
  while (!name.empty() && (name.back() == L' ' || name.back() == L'.')) name.pop_back();
  for (auto& c : name) c = static_cast<wchar_t>(std::towupper(c));
  static const std::array<const wchar_t*, 6> kNames = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kNames)
    if (name == device) return true;
  // COM1 to COM9 and LPT1 to LPT9, and with the superscript digits one to three.
  if (name.size() == 4 && (name.rfind(L"COM", 0) == 0 || name.rfind(L"LPT", 0) == 0)) {
    const wchar_t digit = name[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
  }
  return false;
}

}  // namespace

std::optional<std::string> not_an_ordinary_file(const std::filesystem::path& path) {
  const std::wstring text = path.wstring();
  if (text.rfind(L"\\\\.\\", 0) == 0 || text.rfind(L"\\\\?\\", 0) == 0 || text.rfind(L"//./", 0) == 0 ||
      text.rfind(L"//?/", 0) == 0)
    return "it is a device path (\\\\.\\ or \\\\?\\)";
  const std::wstring name = path.filename().wstring();
  if (name.find(L':') != std::wstring::npos) return "a colon in a name makes it a stream of another file";
  if (names_a_device(name)) return "its name is a device's (such as NUL, CON or COM1)";
  return std::nullopt;
}

}  // namespace kavro
