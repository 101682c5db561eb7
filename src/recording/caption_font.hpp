#pragma once
// The captions' font, built into the binary (DejaVu Sans Bold, Debian's fonts-dejavu-core): the
// same text on every system, nothing read at run time. Its pages are touched only when a
// recording draws a caption.
#include <span>

namespace kavro {

std::span<const unsigned char> caption_font();

}  // namespace kavro
