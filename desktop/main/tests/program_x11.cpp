/*
 * Finds, measures and resizes another client's window over the caller's X connection, and
 * exchanges or observes client messages over connections of its own. Displays travel as void* and
 * are cast back here, which keeps Xlib types out of the header. Both classes select substructure
 * events on the root window when constructed, and that must precede the messages they wait for,
 * because X does not replay events to late listeners. Their waits share one pattern: drain Xlib's
 * queue, then poll the socket briefly until the deadline.
 */
#include "program_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <string>

namespace tarvel::desktop::testing {
namespace {

Display* as_display(void* d) { return static_cast<Display*>(d); }

// A window can go away while the tree is walked (another program closing); that is no error
// of the search, and Xlib's default handler would end the test program for it.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Depth-first search for an exact title. A matching window that is not viewable ends its own
// branch, but its siblings are still searched.
std::optional<::Window> search(Display* d, ::Window at, std::string_view title) {
  char* name = nullptr;
  if (XFetchName(d, at, &name) && name) {
    const bool match = title == name;
    XFree(name);
    // The window a user sees: the program maps it once its first frame is drawn.
    XWindowAttributes attributes{};
    if (match && XGetWindowAttributes(d, at, &attributes) && attributes.map_state == IsViewable) return at;
    if (match) return std::nullopt;
  }
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  // Fails when the window vanished during the walk; that branch then counts as having no match.
  if (!XQueryTree(d, at, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<::Window> found;
  // Children come in stacking order, bottom first, so among siblings with the same title the
  // lowest viewable one wins.
  for (unsigned i = 0; i < count && !found; ++i) found = search(d, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace

std::optional<std::uintptr_t> find_window(void* display, std::string_view title) {
  Display* d = as_display(display);
  // Errors of earlier requests must reach the previous handler, so they are flushed out before the
  // swap.
  XSync(d, False);
  const XErrorHandler previous = XSetErrorHandler(ignore_x_error);
  const auto found = search(d, DefaultRootWindow(d), title);
  // Xlib reports errors late; this collects those of the search while they are still ignored.
  XSync(d, False);
  XSetErrorHandler(previous);
  if (found) return std::uintptr_t(*found);
  return std::nullopt;
}

std::uintptr_t root_window(void* display) { return std::uintptr_t(DefaultRootWindow(as_display(display))); }

std::string display_name(void* display) { return DisplayString(as_display(display)); }

std::optional<std::pair<int, int>> window_size(void* display, std::uintptr_t window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(as_display(display), ::Window(window), &attributes)) return std::nullopt;
  return std::pair{attributes.width, attributes.height};
}

void resize_window(void* display, std::uintptr_t window, int width, int height) {
  XResizeWindow(as_display(display), ::Window(window), unsigned(width), unsigned(height));
  // Sends the request without waiting for it to take effect, so the window may still have its old
  // size on return.
  XFlush(as_display(display));
}

DrawnQuestions::DrawnQuestions(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
  if (!display_) return;
  Display* d = as_display(display_);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  // Once this returns the server has the selection, so an answer sent later cannot be missed.
  XSync(d, False);
}

DrawnQuestions::~DrawnQuestions() {
  if (display_) XCloseDisplay(as_display(display_));
}

bool DrawnQuestions::ask(void* input_display, std::uintptr_t window, std::chrono::milliseconds limit) {
  if (!display_) return false;
  // The server keeps no order between two connections; waiting here puts the input ahead of the
  // question.
  XSync(as_display(input_display), False);
  Display* d = as_display(display_);
  const Atom drawn = XInternAtom(d, "_TARVEL_DRAWN", False);
  // A new serial for each question keeps a late answer to question 1 from passing as the answer to
  // question 2.
  const long serial = ++serial_;
  XEvent question{};
  question.xclient.type = ClientMessage;
  question.xclient.window = ::Window(window);
  question.xclient.message_type = drawn;
  question.xclient.format = 32;
  question.xclient.data.l[0] = serial;
  // With an empty event mask the message goes to the client that created the window, whatever
  // events it selected.
  XSendEvent(d, ::Window(window), False, NoEventMask, &question);
  XFlush(d);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Events already read into Xlib's queue no longer make the socket readable, so the queue is
    // emptied before polling.
    while (XPending(d) > 0) {
      XEvent event{};
      XNextEvent(d, &event);
      if (event.type == ClientMessage && event.xclient.message_type == drawn && event.xclient.data.l[0] == serial &&
          std::uintptr_t(event.xclient.window) == window)
        return true;
    }
    // Sleeps until data arrives, at most 20 ms, so that the deadline is checked again.
    pollfd connection{ConnectionNumber(d), POLLIN, 0};
    ::poll(&connection, 1, 20);
  }
  return false;
}

WindowManagerRequests::WindowManagerRequests() : display_(XOpenDisplay(nullptr)) {
  if (!display_) return;
  Display* d = as_display(display_);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
}

WindowManagerRequests::~WindowManagerRequests() {
  if (display_) XCloseDisplay(as_display(display_));
}

// Returns all the window's requests since construction, not just new ones. Requests of other
// windows read meanwhile stay in seen_ for later calls.
std::vector<std::string> WindowManagerRequests::of(std::uintptr_t window, std::size_t count,
                                                   std::chrono::milliseconds limit) {
  const auto of_window = [&] {
    std::vector<std::string> out;
    for (const auto& [w, request] : seen_)
      if (w == window) out.push_back(request);
    return out;
  };
  if (!display_) return {};
  Display* d = as_display(display_);
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom move_resize = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
  const Atom vertical = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  const Atom horizontal = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  const auto end = std::chrono::steady_clock::now() + limit;
  // A count of 0, or one already reached, returns at once without reading the connection.
  while (of_window().size() < count && std::chrono::steady_clock::now() < end) {
    while (XPending(d) > 0) {
      XEvent event{};
      XNextEvent(d, &event);
      // The root selection also delivers window creation, mapping and resizing, which are not
      // requests.
      if (event.type != ClientMessage) continue;
      const XClientMessageEvent& m = event.xclient;
      std::string request = "other";
      // Only the order vertical, then horizontal is recognised; the action is 1 to add, 0 to
      // remove. Anything unmatched stays "other" and still counts towards the awaited number.
      if (m.message_type == state && Atom(m.data.l[1]) == vertical && Atom(m.data.l[2]) == horizontal)
        request = m.data.l[0] == 1 ? "maximise" : m.data.l[0] == 0 ? "restore" : "toggle";
      else if (m.message_type == move_resize && m.data.l[2] == 8)
        request = "move";
      seen_.emplace_back(std::uintptr_t(m.window), request);
    }
    pollfd connection{ConnectionNumber(d), POLLIN, 0};
    ::poll(&connection, 1, 20);
  }
  return of_window();
}

}  // namespace tarvel::desktop::testing
