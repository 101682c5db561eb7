/*
 * Opens libxcb and three of its extension libraries at run time and fills a table of function
 * pointers for each. Every load function keeps its open function's first result in a static, a
 * null one too, so a library that was missing is not looked for again. The extension tables are
 * only opened once load_xcb has succeeded. The library handles are never closed, because the
 * tables point into the libraries until the process ends.
 */
#include <dlfcn.h>

#include "capture/x11/xcb_library.hpp"

namespace kavro {

namespace {

const Xcb* open_library() {
  // RTLD_NOW makes a library with unresolved symbols fail here and not at some later call;
  // RTLD_LOCAL keeps its names from serving other libraries.
  void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  static Xcb xcb;
  bool complete = true;
// Expands once for each name in the list. The pointer's type comes from the xcb header's
// declaration, so a function added to the list gets both its member and its lookup.
#define KAVRO_XCB_LOOKUP(name)                                                 \
  xcb.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  complete = complete && xcb.name;
  KAVRO_XCB_FUNCTIONS(KAVRO_XCB_LOOKUP)
#undef KAVRO_XCB_LOOKUP
  return complete ? &xcb : nullptr;
}

const XcbComposite* open_composite() {
  // The extension's functions work on a connection that libxcb made, so without libxcb the table
  // would be of no use.
  if (!load_xcb()) return nullptr;
  void* library = ::dlopen("libxcb-composite.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  static XcbComposite composite;
  composite.query_version =
      reinterpret_cast<decltype(composite.query_version)>(::dlsym(library, "xcb_composite_query_version"));
  composite.query_version_reply =
      reinterpret_cast<decltype(composite.query_version_reply)>(::dlsym(library, "xcb_composite_query_version_reply"));
  composite.redirect_window_checked = reinterpret_cast<decltype(composite.redirect_window_checked)>(
      ::dlsym(library, "xcb_composite_redirect_window_checked"));
  composite.name_window_pixmap_checked = reinterpret_cast<decltype(composite.name_window_pixmap_checked)>(
      ::dlsym(library, "xcb_composite_name_window_pixmap_checked"));
  // All or nothing: a single missing symbol gives null, so callers test the table's pointer and
  // not each member.
  const bool complete = composite.query_version && composite.query_version_reply &&
                        composite.redirect_window_checked && composite.name_window_pixmap_checked;
  return complete ? &composite : nullptr;
}

const XcbDamage* open_damage() {
  if (!load_xcb()) return nullptr;
  void* library = ::dlopen("libxcb-damage.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  static XcbDamage damage;
  damage.query_version =
      reinterpret_cast<decltype(damage.query_version)>(::dlsym(library, "xcb_damage_query_version"));
  damage.query_version_reply =
      reinterpret_cast<decltype(damage.query_version_reply)>(::dlsym(library, "xcb_damage_query_version_reply"));
  damage.create = reinterpret_cast<decltype(damage.create)>(::dlsym(library, "xcb_damage_create"));
  damage.destroy = reinterpret_cast<decltype(damage.destroy)>(::dlsym(library, "xcb_damage_destroy"));
  damage.subtract = reinterpret_cast<decltype(damage.subtract)>(::dlsym(library, "xcb_damage_subtract"));
  // This symbol is a data object and not a function: it identifies the extension to
  // xcb_get_extension_data, which tells where its event numbers begin.
  damage.id = static_cast<xcb_extension_t*>(::dlsym(library, "xcb_damage_id"));
  const bool complete = damage.query_version && damage.query_version_reply && damage.create && damage.destroy &&
                        damage.subtract && damage.id;
  return complete ? &damage : nullptr;
}

const XcbShm* open_shm() {
  if (!load_xcb()) return nullptr;
  void* library = ::dlopen("libxcb-shm.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  static XcbShm shm;
  shm.query_version = reinterpret_cast<decltype(shm.query_version)>(::dlsym(library, "xcb_shm_query_version"));
  shm.query_version_reply =
      reinterpret_cast<decltype(shm.query_version_reply)>(::dlsym(library, "xcb_shm_query_version_reply"));
  shm.attach_checked = reinterpret_cast<decltype(shm.attach_checked)>(::dlsym(library, "xcb_shm_attach_checked"));
  shm.detach = reinterpret_cast<decltype(shm.detach)>(::dlsym(library, "xcb_shm_detach"));
  shm.get_image = reinterpret_cast<decltype(shm.get_image)>(::dlsym(library, "xcb_shm_get_image"));
  shm.get_image_reply = reinterpret_cast<decltype(shm.get_image_reply)>(::dlsym(library, "xcb_shm_get_image_reply"));
  // A data object as well, the extension's identity, looked up by name like the functions.
  shm.id = static_cast<xcb_extension_t*>(::dlsym(library, "xcb_shm_id"));
  const bool complete = shm.query_version && shm.query_version_reply && shm.attach_checked && shm.detach &&
                        shm.get_image && shm.get_image_reply && shm.id;
  return complete ? &shm : nullptr;
}

}  // namespace

const XcbShm* load_xcb_shm() {
  // The language runs this initializer once, even when several threads call at the same time; the
  // others wait for the result.
  static const XcbShm* const loaded = open_shm();
  return loaded;
}

const XcbDamage* load_xcb_damage() {
  static const XcbDamage* const loaded = open_damage();
  return loaded;
}

const XcbComposite* load_xcb_composite() {
  static const XcbComposite* const loaded = open_composite();
  return loaded;
}

const Xcb* load_xcb() {
  // A static separate from those of the extensions, so their open functions can call this one
  // while their own initializers are still running.
  static const Xcb* const loaded = open_library();
  return loaded;
}

}  // namespace kavro
