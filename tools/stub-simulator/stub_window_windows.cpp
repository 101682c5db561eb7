// The stub's window on Windows: a GDI window on a thread of its own that puts the screen's picture
// (stub_drawing.hpp) on it, checks the screen every 20 ms and redraws when it changed.
#include <windows.h>

#include <future>
#include <memory>
#include <thread>

#include "stub_drawing.hpp"
#include "stub_window.hpp"

namespace kavro::stub {

namespace {

StubState* g_state = nullptr;  // kept alive by the window thread's share of it
StubScreen g_shown;

// The outer size of a window whose client area has this size.
SIZE outer_size(int width, int height) {
  RECT r{0, 0, width, height};
  ::AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
  return {r.right - r.left, r.bottom - r.top};
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_TIMER: {
      // A simulator that hangs: its window answers no message for a while.
      if (const auto hang = g_state->take_window_hang(); hang.count() > 0) ::Sleep(static_cast<DWORD>(hang.count()));
      const StubScreen now = g_state->screen();
      if (!(now == g_shown) || animating(g_shown)) {
        if (window_width(now) != window_width(g_shown) || window_height(now) != window_height(g_shown)) {
          const SIZE size = outer_size(window_width(now), window_height(now));
          ::SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        g_shown = now;
        ::InvalidateRect(window, nullptr, FALSE);
      }
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window, &paint);
      const StubPicture picture = screen_picture(g_shown);
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof(info.bmiHeader);
      info.bmiHeader.biWidth = picture.width;
      info.bmiHeader.biHeight = -picture.height;  // top row first
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 32;  // 0x00RRGGBB is a DIB's own order
      info.bmiHeader.biCompression = BI_RGB;
      ::SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(picture.width), static_cast<DWORD>(picture.height), 0, 0, 0,
                          static_cast<UINT>(picture.height), picture.pixels.data(), &info, DIB_RGB_COLORS);
      ::EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // every pixel is painted
    default:
      return ::DefWindowProcW(window, message, w, l);
  }
}

void run(const std::shared_ptr<std::promise<bool>>& opened) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"KavroSimulatorStub";
  window_class.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
  ::RegisterClassW(&window_class);
  g_shown = g_state->screen();
  const SIZE size = outer_size(window_width(g_shown), window_height(g_shown));
  HWND window = ::CreateWindowExW(0, window_class.lpszClassName, L"Kavro TV Web Simulator (stub)",
                                  WS_OVERLAPPEDWINDOW, 0, 0, size.cx, size.cy, nullptr, nullptr, instance, nullptr);
  opened->set_value(window != nullptr);
  if (!window) return;
  ::ShowWindow(window, SW_SHOWNOACTIVATE);
  ::SetTimer(window, 1, 20, nullptr);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace

bool open_window(std::shared_ptr<StubState> state, std::string& why_not) {
  g_state = state.get();
  auto opened = std::make_shared<std::promise<bool>>();
  std::future<bool> result = opened->get_future();
  std::thread([opened, state] { run(opened); }).detach();
  if (result.get()) return true;
  why_not = "the window could not be created (under wine: is DISPLAY set?)";
  return false;
}

}  // namespace kavro::stub
