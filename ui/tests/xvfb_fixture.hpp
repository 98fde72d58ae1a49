#pragma once
// A virtual X server started by the test itself (Xvfb, unix socket only),
// XTest input into it and screenshots read back from it. X11's headers stay
// in the .cpp: their macros clash with ordinary names.

#include <string>
#include <sys/types.h>

#include "tarvel/ui/render/offscreen.hpp"
#include "tarvel/ui/window/window.hpp"

namespace tarvel::ui::testing {

class Xvfb {
public:
  Xvfb();
  ~Xvfb();
  void* display() const { return connection_; }
  pid_t pid() const { return pid_; }
  // Switches the server's keyboard layout (setxkbmap); true when it did.
  bool set_layout(const char* layout);

private:
  std::string display_;
  pid_t pid_{-1};
  void* connection_{nullptr};
};

Xvfb& xvfb();

// WM_DELETE_WINDOW, as a close button sends it.
void request_close(void* display, std::uintptr_t window);
// A round trip on another client's connection (a window's own, from its native handle): once it
// returns, every event the server made for that client before is in its queue.
void receive_events(std::uintptr_t display);

// Input and screenshots relative to a window's top-left corner.
class XInput {
public:
  XInput(void* display, NativeHandle window) : d_(display), window_(window.window) {}
  Point origin() const;
  void move(Point p);
  // `after_ms`: the server takes the press that much after the request before it, which
  // stamps it with its own time then (the window's clicks are counted by those times).
  void press(MouseButton button = MouseButton::Left, unsigned after_ms = 0);
  void release(MouseButton button = MouseButton::Left);
  void click(Point p, MouseButton button = MouseButton::Left, unsigned after_ms = 0);
  // Pressed at `from`, moved in `steps` even steps to `to`, released there.
  void drag(Point from, Point to, int steps = 4, MouseButton button = MouseButton::Left);
  // Notches of the wheel at the pointer: positive up, negative down.
  void wheel(int notches);
  // The physical key that types `keysym` in the layout in force.
  unsigned keycode(const char* keysym) const;
  // The key, with the modifier keys held around it.
  void key(const char* keysym, Modifiers held = {});
  void key_code(unsigned code, Modifiers held = {});
  Pixels screenshot(std::uint32_t w, std::uint32_t h);
  // Maps a black window over `w` × `h` of this one from its top-left corner and takes it away:
  // the server then asks this window to draw that part again.
  void cover(std::uint32_t w, std::uint32_t h);
  // Returns once the server has taken every request sent so far (a press's delay included).
  void sync();

private:
  void* d_;
  std::uintptr_t window_;
};

} // namespace tarvel::ui::testing
