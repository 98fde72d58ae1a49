#include "xvfb_fixture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tarvel::ui::testing {
namespace {
Display* dpy(void* d) { return static_cast<Display*>(d); }
} // namespace

Xvfb::Xvfb() {
  for (int n = 90 + getpid() % 60; n < 250 && pid_ <= 0; ++n) {
    if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
    display_ = ":" + std::to_string(n);
    pid_ = fork();
    if (pid_ == 0) {
      execlp("Xvfb", "Xvfb", display_.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-ac",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // Up when its socket appears; poll for at most 10 s.
    for (int i = 0; i < 200 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  for (int i = 0; i < 100 && !connection_; ++i) {
    connection_ = XOpenDisplay(display_.c_str());
    if (!connection_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Xvfb::~Xvfb() {
  if (connection_) XCloseDisplay(dpy(connection_));
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

Xvfb& xvfb() {
  static Xvfb server;
  return server;
}

Point XInput::origin() const {
  int x = 0, y = 0;
  ::Window child;
  XTranslateCoordinates(dpy(d_), ::Window(window_), DefaultRootWindow(dpy(d_)), 0, 0, &x, &y, &child);
  return {float(x), float(y)};
}

void XInput::move(Point p) {
  const Point o = origin();
  XTestFakeMotionEvent(dpy(d_), -1, int(o.x + p.x), int(o.y + p.y), 0);
  XFlush(dpy(d_));
}

void XInput::click(Point p) {
  move(p);
  XTestFakeButtonEvent(dpy(d_), 1, True, 0);
  XTestFakeButtonEvent(dpy(d_), 1, False, 0);
  XFlush(dpy(d_));
}

void XInput::key(const char* keysym, bool shift) {
  Display* d = dpy(d_);
  const KeyCode shift_code = XKeysymToKeycode(d, XStringToKeysym("Shift_L"));
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym));
  if (shift) XTestFakeKeyEvent(d, shift_code, True, 0);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  if (shift) XTestFakeKeyEvent(d, shift_code, False, 0);
  XFlush(d);
}

Pixels XInput::screenshot(std::uint32_t w, std::uint32_t h) {
  Display* d = dpy(d_);
  XSync(d, False);
  XImage* image = XGetImage(d, ::Window(window_), 0, 0, w, h, AllPlanes, ZPixmap);
  Pixels out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  if (!image) return out;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(image, int(x), int(y));
      std::uint8_t* px = out.rgba.data() + (std::size_t(y) * w + x) * 4;
      px[0] = (p >> 16) & 0xFF;
      px[1] = (p >> 8) & 0xFF;
      px[2] = p & 0xFF;
      px[3] = 255;
    }
  XDestroyImage(image);
  return out;
}

} // namespace tarvel::ui::testing
