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

private:
  std::string display_;
  pid_t pid_{-1};
  void* connection_{nullptr};
};

Xvfb& xvfb();

// Input and screenshots relative to a window's top-left corner.
class XInput {
public:
  XInput(void* display, NativeHandle window) : d_(display), window_(window.window) {}
  Point origin() const;
  void move(Point p);
  void click(Point p);
  void key(const char* keysym, bool shift = false);
  Pixels screenshot(std::uint32_t w, std::uint32_t h);

private:
  void* d_;
  std::uintptr_t window_;
};

} // namespace tarvel::ui::testing
