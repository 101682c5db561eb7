#pragma once
// The part of Tesseract's C API the reader uses, declared here (no header of the library is
// needed to build), found in the library at run time (tesseract_library_*.cpp).
#include <cstddef>

namespace kavro {

struct TessBaseApi;
struct TessResultIteratorHandle;
struct TessPageIteratorHandle;

// Page iterator levels and page segmentation modes, as the library numbers them.
inline constexpr int kTessLevelTextLine = 2;
inline constexpr int kTessPageSparseText = 11;

#define KAVRO_TESSERACT_FUNCTIONS(X)                                                                      \
  X(TessBaseAPICreate, TessBaseApi*, ())                                                                   \
  X(TessBaseAPIDelete, void, (TessBaseApi*))                                                               \
  X(TessBaseAPIInit3, int, (TessBaseApi*, const char* datapath, const char* language))                      \
  X(TessBaseAPISetVariable, int, (TessBaseApi*, const char* name, const char* value))                       \
  X(TessBaseAPISetPageSegMode, void, (TessBaseApi*, int mode))                                              \
  X(TessBaseAPISetImage, void, (TessBaseApi*, const unsigned char* data, int width, int height, int bytes_per_pixel, \
                                int bytes_per_line))                                                       \
  X(TessBaseAPISetSourceResolution, void, (TessBaseApi*, int ppi))                                          \
  X(TessBaseAPIRecognize, int, (TessBaseApi*, void* monitor))                                               \
  X(TessBaseAPIGetIterator, TessResultIteratorHandle*, (TessBaseApi*))                                      \
  X(TessBaseAPIClear, void, (TessBaseApi*))                                                                 \
  X(TessBaseAPIEnd, void, (TessBaseApi*))                                                                   \
  X(TessResultIteratorDelete, void, (TessResultIteratorHandle*))                                            \
  X(TessResultIteratorGetPageIteratorConst, const TessPageIteratorHandle*, (const TessResultIteratorHandle*)) \
  X(TessResultIteratorNext, int, (TessResultIteratorHandle*, int level))                                    \
  X(TessResultIteratorGetUTF8Text, char*, (const TessResultIteratorHandle*, int level))                     \
  X(TessResultIteratorConfidence, float, (const TessResultIteratorHandle*, int level))                      \
  X(TessPageIteratorBoundingBox, int, (const TessPageIteratorHandle*, int level, int* left, int* top, int* right, \
                                        int* bottom))                                                      \
  X(TessDeleteText, void, (const char*))

struct TesseractApi {
#define KAVRO_TESSERACT_MEMBER(name, result, parameters) result(*name) parameters = nullptr;
  KAVRO_TESSERACT_FUNCTIONS(KAVRO_TESSERACT_MEMBER)
#undef KAVRO_TESSERACT_MEMBER
};

// Fills the table with the library's functions, each found by `lookup` (its address by name, or
// null); false when one is missing.
template <class Lookup>
bool fill_tesseract_api(TesseractApi& api, Lookup lookup) {
  bool complete = true;
#define KAVRO_TESSERACT_LOOKUP(name, result, parameters)                \
  api.name = reinterpret_cast<decltype(api.name)>(lookup(#name)); \
  complete = complete && api.name;
  KAVRO_TESSERACT_FUNCTIONS(KAVRO_TESSERACT_LOOKUP)
#undef KAVRO_TESSERACT_LOOKUP
  return complete;
}

// The library, loaded on the first call and kept for the life of the process; null (with the
// reason in `missing`) when it or one of its functions is not there.
const TesseractApi* load_tesseract(const char*& missing);

}  // namespace kavro
