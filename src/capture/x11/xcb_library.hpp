#pragma once
// libxcb, loaded at run time on Linux (xcb_library_linux.cpp): the server and the stub simulator
// use the X protocol only when a screenshot is taken or a window is shown, and start without it.
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace kavro {

#define KAVRO_XCB_FUNCTIONS(X)                                                                      \
  X(xcb_connect) X(xcb_connection_has_error) X(xcb_disconnect) X(xcb_get_setup) X(xcb_flush)        \
  X(xcb_generate_id) X(xcb_setup_roots_iterator) X(xcb_screen_next) X(xcb_setup_pixmap_formats)     \
  X(xcb_setup_pixmap_formats_length) X(xcb_intern_atom) X(xcb_intern_atom_reply) X(xcb_query_tree)   \
  X(xcb_query_tree_reply) X(xcb_query_tree_children) X(xcb_query_tree_children_length)               \
  X(xcb_get_property) X(xcb_get_property_reply) X(xcb_get_property_value)                            \
  X(xcb_get_property_value_length) X(xcb_get_window_attributes) X(xcb_get_window_attributes_reply)   \
  X(xcb_get_geometry) X(xcb_get_geometry_reply) X(xcb_get_image) X(xcb_get_image_reply)              \
  X(xcb_get_image_data) X(xcb_get_image_data_length) X(xcb_create_window) X(xcb_map_window)          \
  X(xcb_change_property) X(xcb_create_gc) X(xcb_change_gc) X(xcb_poly_fill_rectangle)                \
  X(xcb_configure_window) X(xcb_poll_for_event) X(xcb_free_pixmap) X(xcb_request_check)                    \
  X(xcb_translate_coordinates) X(xcb_translate_coordinates_reply) X(xcb_get_selection_owner)               \
  X(xcb_get_selection_owner_reply) X(xcb_get_extension_data) X(xcb_change_window_attributes)          \
  X(xcb_get_input_focus) X(xcb_get_input_focus_reply) X(xcb_put_image) X(xcb_get_maximum_request_length)

// The library's functions; every member is set once loading succeeded.
struct Xcb {
#define KAVRO_XCB_MEMBER(name) decltype(&::name) name = nullptr;
  KAVRO_XCB_FUNCTIONS(KAVRO_XCB_MEMBER)
#undef KAVRO_XCB_MEMBER
};

// Loaded on the first call and kept for the life of the process; null when libxcb.so.1 or one
// of its functions is missing.
const Xcb* load_xcb();

// The Composite extension's library (libxcb-composite.so.0), where it is installed.
struct XcbComposite {
  decltype(&::xcb_composite_query_version) query_version = nullptr;
  decltype(&::xcb_composite_query_version_reply) query_version_reply = nullptr;
  decltype(&::xcb_composite_redirect_window_checked) redirect_window_checked = nullptr;
  decltype(&::xcb_composite_name_window_pixmap_checked) name_window_pixmap_checked = nullptr;
};
const XcbComposite* load_xcb_composite();

// The Damage extension's library (libxcb-damage.so.0), where it is installed: it tells when a
// window's content changed, so that a still window needs no new capture.
struct XcbDamage {
  decltype(&::xcb_damage_query_version) query_version = nullptr;
  decltype(&::xcb_damage_query_version_reply) query_version_reply = nullptr;
  decltype(&::xcb_damage_create) create = nullptr;
  decltype(&::xcb_damage_destroy) destroy = nullptr;
  decltype(&::xcb_damage_subtract) subtract = nullptr;
  xcb_extension_t* id = nullptr;
};
const XcbDamage* load_xcb_damage();

// The MIT-SHM extension's library (libxcb-shm.so.0), where it is installed: the display writes a
// picture into memory shared with the server instead of sending it through the socket.
struct XcbShm {
  decltype(&::xcb_shm_query_version) query_version = nullptr;
  decltype(&::xcb_shm_query_version_reply) query_version_reply = nullptr;
  decltype(&::xcb_shm_attach_checked) attach_checked = nullptr;
  decltype(&::xcb_shm_detach) detach = nullptr;
  decltype(&::xcb_shm_get_image) get_image = nullptr;
  decltype(&::xcb_shm_get_image_reply) get_image_reply = nullptr;
  xcb_extension_t* id = nullptr;
};
const XcbShm* load_xcb_shm();

}  // namespace kavro
