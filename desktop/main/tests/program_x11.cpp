#include "program_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace tarvel::desktop::testing {
namespace {

Display* as_display(void* d) { return static_cast<Display*>(d); }

std::optional<::Window> search(Display* d, ::Window at, std::string_view title) {
  char* name = nullptr;
  if (XFetchName(d, at, &name) && name) {
    const bool match = title == name;
    XFree(name);
    if (match) return at;
  }
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, at, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<::Window> found;
  for (unsigned i = 0; i < count && !found; ++i) found = search(d, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace

std::optional<std::uintptr_t> find_window(void* display, std::string_view title) {
  Display* d = as_display(display);
  XSync(d, False);
  if (auto w = search(d, DefaultRootWindow(d), title)) return std::uintptr_t(*w);
  return std::nullopt;
}

std::optional<std::pair<int, int>> window_size(void* display, std::uintptr_t window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(as_display(display), ::Window(window), &attributes)) return std::nullopt;
  return std::pair{attributes.width, attributes.height};
}

void resize_window(void* display, std::uintptr_t window, int width, int height) {
  XResizeWindow(as_display(display), ::Window(window), unsigned(width), unsigned(height));
  XFlush(as_display(display));
}

void request_close(void* display, std::uintptr_t window) {
  Display* d = as_display(display);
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

}  // namespace tarvel::desktop::testing
