#include <windows.h>

#include <algorithm>

#include "platform/new_file.hpp"

namespace kavro {

NewFile write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NewFile::Exists : NewFile::Failed;
  }
  bool whole = true;
  for (std::size_t done = 0; whole && done < bytes.size();) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    whole = ::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written > 0;
    done += written;
  }
  whole = ::CloseHandle(file) && whole;
  if (whole) return NewFile::Written;
  ::DeleteFileW(path.c_str());
  return NewFile::Failed;
}

}  // namespace kavro
