/*
 * Makes Tesseract the engine here: the shared loader does the work, and this only adds the
 * packages to install.
 */
#include "reading/tesseract_engine.hpp"

namespace kavro {

std::unique_ptr<TextEngine> load_text_engine(std::string& missing) {
  return load_tesseract_engine(missing,
                               "Reading the screen needs Tesseract and its English data: install them (Debian and "
                               "Ubuntu: sudo apt install libtesseract5 tesseract-ocr-eng), then ask again.");
}

}  // namespace kavro
