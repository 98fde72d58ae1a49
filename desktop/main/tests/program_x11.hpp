#pragma once
// Another process's window on the test's X server, found by its title, resized and closed the
// way a window manager would; the requests a window sends to the window manager. X11's
// headers stay in the .cpp.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::desktop::testing {

std::optional<std::uintptr_t> find_window(void* display, std::string_view title);
// The screen's root window, the whole screen.
std::uintptr_t root_window(void* display);
// The name a client gives in DISPLAY to reach the server of this connection.
std::string display_name(void* display);
// The window's inner size.
std::optional<std::pair<int, int>> window_size(void* display, std::uintptr_t window);
void resize_window(void* display, std::uintptr_t window, int width, int height);

// Whether a program's window has drawn after the events sent to it so far: a client message
// "_TARVEL_DRAWN" with a serial, which the window answers on the root window once the round of
// its loop that took every event before the question has run. The test's own input goes first:
// the connection it was sent on is synchronised before the question is asked.
class DrawnQuestions {
 public:
  explicit DrawnQuestions(const std::string& display_name);
  ~DrawnQuestions();
  DrawnQuestions(const DrawnQuestions&) = delete;
  DrawnQuestions& operator=(const DrawnQuestions&) = delete;
  bool ask(void* input_display, std::uintptr_t window, std::chrono::milliseconds limit);

 private:
  void* display_ = nullptr;
  long serial_ = 0;
};

// The client messages windows send to the root window, where a window manager takes them
// (Xvfb runs none), seen on a connection of its own from its construction on. A maximise
// request reads "maximise" (or "restore"), a window move "move".
class WindowManagerRequests {
 public:
  WindowManagerRequests();
  ~WindowManagerRequests();
  WindowManagerRequests(const WindowManagerRequests&) = delete;
  WindowManagerRequests& operator=(const WindowManagerRequests&) = delete;
  // The window's requests so far, once `count` have arrived or `limit` has passed.
  std::vector<std::string> of(std::uintptr_t window, std::size_t count, std::chrono::milliseconds limit);

 private:
  void* display_ = nullptr;
  std::vector<std::pair<std::uintptr_t, std::string>> seen_;
};

}  // namespace tarvel::desktop::testing
