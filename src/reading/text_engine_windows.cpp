/*
 * Makes Tesseract the engine here: the shared loader does the work, and the advice names what must
 * lie in the executable's own folder.
 */
#include "reading/tesseract_engine.hpp"

namespace kavro {

std::unique_ptr<TextEngine> load_text_engine(std::string& missing) {
  return load_tesseract_engine(missing,
                               "Reading the screen needs libtesseract-5.dll and the tessdata folder (eng.traineddata) "
                               "beside kavro-simulator-mcp.exe, as its package installs them: install the package "
                               "again, then ask again.");
}

}  // namespace kavro
