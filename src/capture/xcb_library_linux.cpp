/*
 * Loads libxcb.so.1 on the first call of load_xcb and fills a table with its functions; when the
 * library or one function is missing the answer is null, and that is kept as well.
 */
#include <dlfcn.h>

#include "capture/xcb_library.hpp"

namespace kavro {

namespace {

const Xcb* open_library() {
  void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  static Xcb xcb;
  bool complete = true;
#define KAVRO_XCB_LOOKUP(name)                                                 \
  xcb.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  complete = complete && xcb.name;
  KAVRO_XCB_FUNCTIONS(KAVRO_XCB_LOOKUP)
#undef KAVRO_XCB_LOOKUP
  return complete ? &xcb : nullptr;
}

}  // namespace

const Xcb* load_xcb() {
  static const Xcb* const loaded = open_library();
  return loaded;
}

}  // namespace kavro
