/*
 * Passes property patches on to the board, and keeps an optional observer and a surface flag. Both
 * are thread-local, so a value set on one thread is not seen on another.
 */
#include "board_ops.hpp"

#include <utility>

#include "tarvel/desktop/board/board_commands.hpp"

namespace tarvel::desktop {
namespace {

bool& surface_suppressed_tls() {
  thread_local bool suppressed = false;
  return suppressed;
}

ElementPropsObserver& props_observer() {
  thread_local ElementPropsObserver observer;
  return observer;
}

}  // namespace

void set_element_props_observer(ElementPropsObserver observer) { props_observer() = std::move(observer); }

void patch_selected_elements(std::string_view element_type, std::span<const std::uint64_t> ids, nlohmann::json patch) {
  // The observer runs first, because the patch is moved away on the next line.
  if (const auto& observer = props_observer()) observer(element_type, ids, patch);
  board::apply_element_props(element_type, ids, std::move(patch));
}

void set_native_surface_suppressed(bool suppressed) { surface_suppressed_tls() = suppressed; }
bool native_surface_suppressed() { return surface_suppressed_tls(); }

}  // namespace tarvel::desktop
