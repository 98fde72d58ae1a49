#pragma once
// Whether the select tool is moving, resizing or rotating a selection: raised
// once a press has turned into such a drag, lowered at its release. Element
// systems defer what they commit while it is raised.

#include <string>
#include <string_view>

#include "tarvel/core/tools/tool_state.hpp"

namespace tarvel::core {

inline constexpr std::string_view kSelectDraggingState = "select.dragging";

inline void set_select_dragging(ToolState& state, bool dragging) {
  if (dragging) {
    state.set_named(std::string(kSelectDraggingState), true);
  } else {
    state.remove_named(kSelectDraggingState);
  }
}

inline bool select_dragging(const ToolState& state) {
  const bool* flag = state.named<bool>(kSelectDraggingState);
  return flag && *flag;
}

}  // namespace tarvel::core
