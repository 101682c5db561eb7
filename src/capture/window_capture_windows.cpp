// Windows: the process's visible top-level windows (EnumWindows), the largest captured as the
// user sees its content: PrintWindow with full-content rendering first (what captures
// GPU-composed windows), and when that drew nothing, a copy from the window's screen pixels. All
// of it on a picture worker; a window that does not answer is given up on after a bounded wait,
// and while it still holds the thread that asked it, the next capture of it is given up at once.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/picture_workers.hpp"
#include "capture/window_capture.hpp"

namespace kavro {

namespace {

#ifndef PW_RENDERFULLCONTENT
#define PW_RENDERFULLCONTENT 0x00000002
#endif

// How long the simulator's window may take to answer and to paint itself for a picture.
constexpr UINT kAnswerTimeoutMs = static_cast<UINT>(kCaptureAnswerBound.count());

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

// The window's device context, released on every path.
class WindowDc {
 public:
  explicit WindowDc(HWND window) : window_(window), dc_(::GetDC(window)) {}
  ~WindowDc() {
    if (dc_) ::ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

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

[[noreturn]] void not_responding() {
  throw CaptureError("The simulator's window did not respond within " + std::to_string(kAnswerTimeoutMs / 1000) +
                     " seconds: the simulator may be busy or hung. Try again in a moment; if it stays so, restart "
                     "it with stop_simulator and start_simulator.");
}

}  // namespace

// The windows whose PrintWindow thread is still waiting for them: at most one thread per window.
struct WindowCapture::Kept {
  std::mutex mutex;
  std::map<HWND, std::shared_ptr<std::atomic<bool>>> asking;  // the window's thread still runs

  // A flag for a new thread that asks the window, or null while the last one still waits for it.
  std::shared_ptr<std::atomic<bool>> begin(HWND window) {
    std::lock_guard lock(mutex);
    std::erase_if(asking, [](const auto& entry) { return !entry.second->load(); });
    auto [it, added] = asking.try_emplace(window, nullptr);
    if (!added) return nullptr;
    it->second = std::make_shared<std::atomic<bool>>(true);
    return it->second;
  }
};

namespace {

// PrintWindow makes the window's own thread paint into the bitmap, so it waits for that thread. It
// runs on a thread of its own, which owns a share of the bitmap: a window that stops answering
// midway costs that thread, never a picture worker, and the bitmap stays valid for it.
bool printed(WindowCapture::Kept& kept, HWND window, const std::shared_ptr<Bitmap>& bitmap, int width, int height) {
  const std::shared_ptr<std::atomic<bool>> running = kept.begin(window);
  if (!running) not_responding();  // the last one still waits
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  std::thread([window, bitmap, width, height, done, running] {
    done->set_value(::PrintWindow(window, bitmap->dc(), PW_CLIENTONLY | PW_RENDERFULLCONTENT) &&
                    !all_black(bitmap->pixels(), static_cast<std::size_t>(width) * height));
    *running = false;
  }).detach();
  if (result.wait_for(std::chrono::milliseconds(kAnswerTimeoutMs)) != std::future_status::ready) not_responding();
  return result.get();
}

Image capture_window_of(WindowCapture::Kept& kept, long long pid) {
  Search search{static_cast<DWORD>(pid)};
  ::EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
  if (!search.largest) {
    if (search.minimised)
      throw CaptureError("The simulator's window is minimised: restore it, then try again (the server does not "
                         "restore it behind your back).");
    throw CaptureError("The simulator (process " + std::to_string(pid) + ") has no visible window. If it has just "
                       "started, wait a moment and try again.");
  }
  // A window whose thread does not take messages would not paint either.
  DWORD_PTR ignored = 0;
  if (!::SendMessageTimeoutW(search.largest, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerTimeoutMs, &ignored))
    not_responding();
  RECT client{};
  ::GetClientRect(search.largest, &client);
  const int width = client.right, height = client.bottom;
  if (width <= 0 || height <= 0) throw CaptureError("The simulator's window has no visible content to capture.");
  const WindowDc window_dc(search.largest);
  const auto bitmap = std::make_shared<Bitmap>(window_dc.get(), width, height);
  bool drawn = false;
  if (bitmap->ok()) {
    drawn = printed(kept, search.largest, bitmap, width, height);
    if (!drawn) drawn = ::BitBlt(bitmap->dc(), 0, 0, width, height, window_dc.get(), 0, 0, SRCCOPY | CAPTUREBLT);
  }
  if (!drawn) throw CaptureError("The simulator's window could not be captured: make sure it is on the screen and "
                                 "not covered, then try again.");
  // B, G, R and a fourth byte per pixel: as an Image holds them.
  std::uint32_t* to = nullptr;
  Image out = Image::to_fill(width, height, to);
  std::memcpy(to, bitmap->pixels(), out.pixel_count() * 4);
  return out;
}

}  // namespace

WindowCapture::WindowCapture(PictureWorkers& workers, StartBackground start)
    : workers_(workers), start_(std::move(start)), kept_(std::make_shared<Kept>()) {}

WindowCapture::~WindowCapture() = default;

boost::asio::awaitable<CapturedImage> WindowCapture::capture(long long pid) {
  const auto capture = [kept = kept_, pid] { return capture_window_of(*kept, pid); };  // named: see picture_workers.hpp
  co_return CapturedImage(co_await workers_.on_worker(capture));
}

}  // namespace kavro
