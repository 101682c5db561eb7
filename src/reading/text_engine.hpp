#pragma once
// The engine that reads text off a picture: Tesseract (libtesseract, loaded at run time) on Linux
// and Windows, the system's own text recognition on macOS. It is given a picture made for it
// (reading/text_picture.hpp: grey, dark text on light) and gives back the lines it found. One
// engine reads one picture at a time; its owner (reading/screen_reader.hpp) keeps it loaded.
#include <memory>
#include <string>
#include <vector>

#include "reading/text_picture.hpp"

namespace kavro {

// A line of text as an engine found it, in the pixels of the picture it was given.
struct FoundLine {
  std::string text;
  int x = 0, y = 0, width = 0, height = 0;
  double confidence = 0;  // 0 to 100
};

class TextEngine {
 public:
  virtual ~TextEngine() = default;
  virtual std::vector<FoundLine> read(const TextPicture& picture) = 0;
};

// This system's engine, loaded now; nothing when the system has none, with what to install in
// `missing` (a sentence).
std::unique_ptr<TextEngine> load_text_engine(std::string& missing);

}  // namespace kavro
