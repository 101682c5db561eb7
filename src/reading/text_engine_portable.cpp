#include "reading/tesseract_engine.hpp"

namespace kavro {

std::unique_ptr<TextEngine> load_text_engine(std::string& missing) {
  return load_tesseract_engine(missing, "Reading the screen needs Tesseract: brew install tesseract, then ask again.");
}

}  // namespace kavro
