#include "reading/tesseract_engine.hpp"

#include <cstdlib>
#include <string_view>

#include "reading/tesseract_api.hpp"

namespace kavro {

namespace {

// Below this Tesseract is guessing: the edges of panels where three shades meet, read as "=|".
constexpr float kLeastConfidence = 70;

class TesseractEngine final : public TextEngine {
 public:
  TesseractEngine(const TesseractApi& api, TessBaseApi* handle) : api_(api), handle_(handle) {}
  ~TesseractEngine() override {
    api_.TessBaseAPIEnd(handle_);
    api_.TessBaseAPIDelete(handle_);
  }

  std::vector<FoundLine> read(const TextPicture& picture) override {
    std::vector<FoundLine> lines;
    if (picture.pixels.empty()) return lines;
    // Sparse text: labels scattered over a screen, not a page of prose.
    api_.TessBaseAPISetPageSegMode(handle_, kTessPageSparseText);
    api_.TessBaseAPISetImage(handle_, picture.pixels.data(), picture.width, picture.height, 1, picture.width);
    api_.TessBaseAPISetSourceResolution(handle_, 300);
    if (api_.TessBaseAPIRecognize(handle_, nullptr) != 0) {
      api_.TessBaseAPIClear(handle_);
      return lines;
    }
    TessResultIteratorHandle* it = api_.TessBaseAPIGetIterator(handle_);
    if (it) {
      do {
        char* text = api_.TessResultIteratorGetUTF8Text(it, kTessLevelTextLine);
        if (!text) continue;
        std::string line(text);
        api_.TessDeleteText(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        int left = 0, top = 0, right = 0, bottom = 0;
        api_.TessPageIteratorBoundingBox(api_.TessResultIteratorGetPageIteratorConst(it), kTessLevelTextLine, &left, &top,
                                         &right, &bottom);
        const float confidence = api_.TessResultIteratorConfidence(it, kTessLevelTextLine);
        if (confidence < kLeastConfidence) continue;
        lines.push_back({std::move(line), left, top, right - left, bottom - top, static_cast<double>(confidence)});
      } while (api_.TessResultIteratorNext(it, kTessLevelTextLine));
      api_.TessResultIteratorDelete(it);
    }
    api_.TessBaseAPIClear(handle_);
    return lines;
  }

 private:
  const TesseractApi& api_;
  TessBaseApi* handle_;
};

}  // namespace

std::unique_ptr<TextEngine> load_tesseract_engine(std::string& missing, const std::string& install) {
  const char* why = nullptr;
  const TesseractApi* api = load_tesseract(why);
  if (!api) {
    missing = std::string(why ? why : "Tesseract could not be loaded") + ". " + install;
    return nullptr;
  }
  TessBaseApi* handle = api->TessBaseAPICreate();
  // The data where TESSDATA_PREFIX says, or where the library was built to look.
  if (!handle || api->TessBaseAPIInit3(handle, nullptr, "eng") != 0) {
    if (handle) api->TessBaseAPIDelete(handle);
    missing = "Tesseract's English data (eng.traineddata) could not be loaded. " + install;
    return nullptr;
  }
  // Nothing but what is on the picture: no dictionary guesses for labels that are no words.
  api->TessBaseAPISetVariable(handle, "load_system_dawg", "0");
  api->TessBaseAPISetVariable(handle, "load_freq_dawg", "0");
  return std::make_unique<TesseractEngine>(*api, handle);
}

}  // namespace kavro
