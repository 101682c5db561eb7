// Windows: the process's visible top-level windows (EnumWindows), the largest captured as the
// user sees its content: PrintWindow with full-content rendering first (what captures
// GPU-composed windows), and when that drew nothing, a copy from the window's screen pixels.
#include <windows.h>

#include <string>
#include <vector>

#include "capture/window_capture.hpp"

namespace kavro {

namespace {

#ifndef PW_RENDERFULLCONTENT
#define PW_RENDERFULLCONTENT 0x00000002
#endif

struct Search {
  DWORD pid;
  HWND largest = nullptr;
  long long area = -1;
  bool minimised = false;
};

BOOL CALLBACK visit(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<Search*>(context);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner != search.pid || !::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER)) return TRUE;
  if (::IsIconic(window)) {
    search.minimised = true;
    return TRUE;
  }
  RECT client{};
  ::GetClientRect(window, &client);
  const long long area = static_cast<long long>(client.right) * client.bottom;
  if (area > search.area) {
    search.area = area;
    search.largest = window;
  }
  return TRUE;
}

// The client area's pixels, 32 bits each, top row first.
class Bitmap {
 public:
  Bitmap(HDC like, int width, int height) : dc_(::CreateCompatibleDC(like)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&pixels_), nullptr, 0);
    if (bitmap_) old_ = ::SelectObject(dc_, bitmap_);
  }
  ~Bitmap() {
    if (bitmap_) {
      ::SelectObject(dc_, old_);
      ::DeleteObject(bitmap_);
    }
    ::DeleteDC(dc_);
  }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  bool ok() const { return bitmap_ && pixels_; }
  HDC dc() const { return dc_; }
  const std::uint8_t* pixels() const { return pixels_; }

 private:
  HDC dc_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  std::uint8_t* pixels_ = nullptr;
};

bool all_black(const std::uint8_t* bgra, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (bgra[i * 4] | bgra[i * 4 + 1] | bgra[i * 4 + 2]) return false;
  return true;
}

}  // namespace

boost::asio::awaitable<Image> capture_process_window(long long pid) {
  Search search{static_cast<DWORD>(pid)};
  ::EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
  if (!search.largest) {
    if (search.minimised)
      throw CaptureError("The simulator's window is minimised: restore it, then try again (the server does not "
                         "restore it behind your back).");
    throw CaptureError("The simulator (process " + std::to_string(pid) + ") has no visible window. If it has just "
                       "started, wait a moment and try again.");
  }
  RECT client{};
  ::GetClientRect(search.largest, &client);
  const int width = client.right, height = client.bottom;
  if (width <= 0 || height <= 0) throw CaptureError("The simulator's window has no visible content to capture.");
  HDC window_dc = ::GetDC(search.largest);
  Bitmap bitmap(window_dc, width, height);
  bool drawn = false;
  if (bitmap.ok()) {
    drawn = ::PrintWindow(search.largest, bitmap.dc(), PW_CLIENTONLY | PW_RENDERFULLCONTENT) &&
            !all_black(bitmap.pixels(), static_cast<std::size_t>(width) * height);
    if (!drawn) drawn = ::BitBlt(bitmap.dc(), 0, 0, width, height, window_dc, 0, 0, SRCCOPY | CAPTUREBLT);
  }
  ::ReleaseDC(search.largest, window_dc);
  if (!drawn) throw CaptureError("The simulator's window could not be captured: make sure it is on the screen and "
                                 "not covered, then try again.");
  Image out;
  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  const std::uint8_t* from = bitmap.pixels();
  for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
    out.rgb[i * 3] = from[i * 4 + 2];
    out.rgb[i * 3 + 1] = from[i * 4 + 1];
    out.rgb[i * 3 + 2] = from[i * 4];
  }
  co_return out;
}

}  // namespace kavro
