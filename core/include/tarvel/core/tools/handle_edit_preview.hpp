#pragma once
// Where the grabbed handle of a handle edit is, kept in the ToolState under
// kHandleEditPreviewKey while the select tool drags it: the tool writes it,
// element renderers read it to draw the edit before it is committed.

#include <cstdint>
#include <optional>

#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

inline constexpr const char* kHandleEditPreviewKey = "handle_edit_preview";

struct HandleEditPreview {
  std::uint32_t entity_generation = 0;
  std::uint32_t entity_index = 0;
  std::uint32_t handle_id = 0;
  float x = 0.0f;  // world units
  float y = 0.0f;
  ecs::Entity entity() const { return ecs::Entity(entity_index, entity_generation); }
};

// None when absent or stored under another type.
inline std::optional<HandleEditPreview> get_handle_edit_preview(const ToolState& state) {
  const HandleEditPreview* value = state.named<HandleEditPreview>(kHandleEditPreviewKey);
  return value ? std::optional<HandleEditPreview>(*value) : std::nullopt;
}

inline void set_handle_edit_preview(ToolState& state, const HandleEditPreview& preview) {
  (void)state.named_state_insert(kHandleEditPreviewKey, std::any(preview));
  state.changed = true;
}

}  // namespace tarvel::core
