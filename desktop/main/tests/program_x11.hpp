#pragma once
// Another process's window on the test's X server, found by its title, resized and closed the
// way a window manager would. X11's headers stay in the .cpp.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvel::desktop::testing {

std::optional<std::uintptr_t> find_window(void* display, std::string_view title);
// The window's inner size.
std::optional<std::pair<int, int>> window_size(void* display, std::uintptr_t window);
void resize_window(void* display, std::uintptr_t window, int width, int height);
// WM_DELETE_WINDOW, as a close button sends it.
void request_close(void* display, std::uintptr_t window);

}  // namespace tarvel::desktop::testing
