#include "xvfb_fixture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace tarvel::ui::testing {
namespace {
Display* dpy(void* d) { return static_cast<Display*>(d); }
} // namespace

// Xvfb picks a free display itself and writes its number to a pipe (-displayfd), so test
// processes that start servers at the same time never race for one display.
Xvfb::Xvfb() {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    // The server ends with the test process, however that ends, and holds none of its output
    // pipes: a server left behind would keep ctest waiting on them.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (const int null = open("/dev/null", O_RDWR); null >= 0) {
      dup2(null, STDIN_FILENO), dup2(null, STDOUT_FILENO), dup2(null, STDERR_FILENO);
      if (null > STDERR_FILENO && null != fds[1]) close(null);
    }
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-ac",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  // Up when it has written its display number; wait for at most 10 s.
  for (pollfd p{fds[0], POLLIN, 0}; pid_ > 0 && poll(&p, 1, 10000) > 0;) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) return;
  display_ = ":" + number;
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

bool Xvfb::set_layout(const char* layout) {
  const pid_t child = fork();
  if (child == 0) {
    execlp("setxkbmap", "setxkbmap", "-display", display_.c_str(), layout, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  XSync(dpy(connection_), False);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
  // Synced, not only flushed, here and after every fake event below: once it returns the server
  // has made the window's events, so a test's next look at the window finds them however busy
  // the machine is.
  XSync(dpy(d_), False);
}

namespace {
unsigned x_button(MouseButton b) {
  switch (b) {
    case MouseButton::Middle: return 2;
    case MouseButton::Right: return 3;
    default: return 1;
  }
}
} // namespace

void XInput::press(MouseButton button, unsigned after_ms) {
  XTestFakeButtonEvent(dpy(d_), x_button(button), True, after_ms);
  XSync(dpy(d_), False);
}

void XInput::release(MouseButton button) {
  XTestFakeButtonEvent(dpy(d_), x_button(button), False, 0);
  XSync(dpy(d_), False);
}

void XInput::click(Point p, MouseButton button, unsigned after_ms) {
  move(p);
  press(button, after_ms);
  release(button);
}

void XInput::drag(Point from, Point to, int steps, MouseButton button) {
  move(from);
  press(button);
  for (int i = 1; i <= steps; ++i) {
    const float t = float(i) / float(steps);
    move({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
  }
  release(button);
}

void XInput::wheel(int notches) {
  // Buttons 4 and 5 are the wheel's up and down notches.
  const unsigned b = notches > 0 ? 4 : 5;
  for (int i = 0; i < std::abs(notches); ++i) {
    XTestFakeButtonEvent(dpy(d_), b, True, 0);
    XTestFakeButtonEvent(dpy(d_), b, False, 0);
  }
  XSync(dpy(d_), False);
}

unsigned XInput::keycode(const char* keysym) const {
  // Xlib keeps its own copy of the keyboard map; a layout switch reaches it only through
  // the MappingNotify events the server queued for this connection.
  Display* d = dpy(d_);
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
  }
  return XKeysymToKeycode(d, XStringToKeysym(keysym));
}

void XInput::key(const char* keysym, Modifiers held) { key_code(keycode(keysym), held); }

void XInput::key_code(unsigned code, Modifiers held) {
  Display* d = dpy(d_);
  std::vector<KeyCode> mods;
  if (held.control) mods.push_back(XKeysymToKeycode(d, XStringToKeysym("Control_L")));
  if (held.alt) mods.push_back(XKeysymToKeycode(d, XStringToKeysym("Alt_L")));
  if (held.shift) mods.push_back(XKeysymToKeycode(d, XStringToKeysym("Shift_L")));
  for (KeyCode m : mods) XTestFakeKeyEvent(d, m, True, 0);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) XTestFakeKeyEvent(d, *it, False, 0);
  XSync(d, False);
}

namespace {

// A window that is being resized, unmapped or closed answers a capture with BadMatch; the
// capture then comes back empty (black), which a waiting test retries, instead of Xlib's
// default handler ending the test program.
int ignore_capture_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

void XInput::sync() { XSync(dpy(d_), False); }

void request_close(void* display, std::uintptr_t window) {
  Display* d = dpy(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = ::Window(window);
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, ::Window(window), False, NoEventMask, &event);
  XFlush(d);
}

void receive_events(std::uintptr_t display) { XSync(reinterpret_cast<Display*>(display), False); }

Pixels XInput::screenshot(std::uint32_t w, std::uint32_t h) {
  Display* d = dpy(d_);
  XSync(d, False);
  const XErrorHandler previous = XSetErrorHandler(ignore_capture_error);
  XImage* image = XGetImage(d, ::Window(window_), 0, 0, w, h, AllPlanes, ZPixmap);
  XSync(d, False);
  XSetErrorHandler(previous);
  Pixels out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  if (!image) return out;
  // Xvfb's 24-bit visual comes as little-endian 32-bit BGRX rows: read them directly. Tests poll
  // screenshots, and a call per pixel cost as much CPU as the program they watch.
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
      image->green_mask == 0xFF00 && image->blue_mask == 0xFF) {
    for (std::uint32_t y = 0; y < h; ++y) {
      const auto* src = reinterpret_cast<const std::uint8_t*>(image->data) + std::size_t(y) * image->bytes_per_line;
      std::uint8_t* px = out.rgba.data() + std::size_t(y) * w * 4;
      for (std::uint32_t x = 0; x < w; ++x, src += 4, px += 4) {
        px[0] = src[2];
        px[1] = src[1];
        px[2] = src[0];
        px[3] = 255;
      }
    }
    XDestroyImage(image);
    return out;
  }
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

void XInput::cover(std::uint32_t w, std::uint32_t h) {
  Display* d = dpy(d_);
  const Point o = origin();
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
  const ::Window cover = XCreateWindow(d, DefaultRootWindow(d), int(o.x), int(o.y), w, h, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(d, cover);
  XSync(d, False);
  XDestroyWindow(d, cover);
  XSync(d, False);
}

} // namespace tarvel::ui::testing
