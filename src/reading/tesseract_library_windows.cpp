#include <windows.h>

#include <string>

#include "reading/tesseract_api.hpp"

namespace kavro {

namespace {

// The folder of the executable, where the package puts the library and its English data.
std::wstring own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

}  // namespace

const TesseractApi* load_tesseract(const char*& missing) {
  static const char* why = nullptr;
  // Tried again while it is missing (one reading thread asks): it may have been installed since.
  static const TesseractApi* loaded = nullptr;
  if (!loaded) loaded = []() -> const TesseractApi* {
    // Only from beside the executable: a library of that name elsewhere on the search path is
    // nobody's to load here.
    HMODULE library = ::LoadLibraryExW((own_folder() + L"libtesseract-5.dll").c_str(), nullptr,
                                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) {
      why = "libtesseract-5.dll could not be loaded from the server's folder";
      return nullptr;
    }
    static TesseractApi api;
    const bool complete = fill_tesseract_api(
        api, [library](const char* name) { return reinterpret_cast<void*>(::GetProcAddress(library, name)); });
    if (!complete) why = "libtesseract-5.dll lacks functions of its C interface";
    return complete ? &api : nullptr;
  }();
  missing = why;
  return loaded;
}

}  // namespace kavro
