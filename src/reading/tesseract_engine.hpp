#pragma once
// Tesseract as a text engine (reading/text_engine.hpp), over its C API loaded at run time.
#include <memory>
#include <string>

#include "reading/text_engine.hpp"

namespace kavro {

// Loaded with its English data; nothing when the library or the data is missing, with the
// reason in `missing` and, for the library, `install` (what to do about it) after it.
std::unique_ptr<TextEngine> load_tesseract_engine(std::string& missing, const std::string& install);

}  // namespace kavro
