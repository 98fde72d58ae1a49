#pragma once
// The shape plugin's per-frame system: bakes a scaled layout container's
// scale into its size, creates missing database rings and keeps outlines
// right while a shape is resized or scaled in a preview, putting the stored
// outline back when the preview is abandoned.

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "tarvel/core/systems/world_system.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::plugin_shape {

class ShapeWorldSystem final : public core::systems::WorldSystem {
 public:
  struct SavedOutline {
    plugin_line_element::PolylineGeometry outline;
    float scale_x = 1.0f;
    float scale_y = 1.0f;
  };

  void run(core::World& world, core::ToolState& state) override { run_frame(world, &state); }
  // Without a ToolState nothing is previewed.
  void run_frame(core::World& world, const core::ToolState* state);
  std::string_view name() const override { return "shape_system"; }

  const std::unordered_map<core::Entity, SavedOutline>& saved_outlines() const { return saved_; }
  // Outlines stored by the refresh step since the system was made.
  std::uint64_t rebuild_count() const { return rebuilds_; }

 private:
  std::unordered_map<core::Entity, SavedOutline> saved_;
  std::uint64_t rebuilds_ = 0;
};

inline void shape_world_system_run(ShapeWorldSystem& system, core::World& world, const core::ToolState* state) {
  system.run_frame(world, state);
}

}  // namespace tarvel::plugin_shape
