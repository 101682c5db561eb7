#include <dlfcn.h>

#include <initializer_list>

#include "reading/tesseract_api.hpp"

namespace kavro {

const TesseractApi* load_tesseract(const char*& missing) {
  static const char* why = nullptr;
  // Tried again while it is missing (one reading thread asks): it may have been installed since.
  static const TesseractApi* loaded = nullptr;
  if (!loaded) loaded = []() -> const TesseractApi* {
    // Debian's libtesseract5 (Ubuntu's too), or Homebrew's on macOS.
    void* library = nullptr;
    for (const char* name : {"libtesseract.so.5", "libtesseract.5.dylib"})
      if (!library) library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      why = "libtesseract.so.5 could not be loaded";
      return nullptr;
    }
    static TesseractApi api;
    const bool complete = fill_tesseract_api(api, [library](const char* name) { return ::dlsym(library, name); });
    if (!complete) why = "libtesseract lacks functions of its C interface";
    return complete ? &api : nullptr;
  }();
  missing = why;
  return loaded;
}

}  // namespace kavro
