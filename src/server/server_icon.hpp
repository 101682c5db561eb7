#pragma once
// The server's icon, a 256x256 PNG built into the binary (the desktop bundle's own).
#include <span>

namespace kavro {

std::span<const unsigned char> server_icon_png();

}  // namespace kavro
