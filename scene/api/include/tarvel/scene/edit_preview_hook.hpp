#pragma once
// Consulted by the frame loop to resolve which element and handle an edit
// preview in the tool state refers to.

namespace tarvel::core {
class World;
class ToolState;
}  // namespace tarvel::core

namespace tarvel::scene {

class EditPreviewHook {
 public:
  virtual ~EditPreviewHook() = default;
  virtual void resolve_edit_preview(core::World& world, core::ToolState& state) const = 0;
};

}  // namespace tarvel::scene
