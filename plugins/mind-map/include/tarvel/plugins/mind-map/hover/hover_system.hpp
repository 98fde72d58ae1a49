#pragma once
// The per-frame world system of mind maps: connector geometry and badge places,
// then the row of collapse toggles of the map under the pointer (or selected) and
// the add buttons of one node. Buttons are local entities the shape renderer
// draws; a click reaches the application as a host event named by its action.

#include <cstdint>
#include <string_view>
#include <vector>

#include "tarvel/core/systems/world_system.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_mind_map {

class MindMapHoverSystem final : public core::systems::WorldSystem {
 public:
  void run(core::World& world, core::ToolState& state) override;
  std::string_view name() const override { return "mindmap_hover_buttons"; }

  // The key the add buttons were built for; equal keys keep the buttons.
  struct ButtonKey {
    std::uint64_t target = 0;
    std::int64_t zoom = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height_flags = 0;
    friend bool operator==(const ButtonKey&, const ButtonKey&) = default;
  };

  bool toggles_valid = false;
  std::uint64_t toggle_signature = 0;
  bool buttons_valid = false;
  ButtonKey button_key;
  std::vector<core::Entity> add_buttons;
  std::vector<core::Entity> toggles;
  core::Entity target_node{};
  core::Entity toggle_root{};

 private:
  void run_toggles(core::World& world, const core::ToolState& state, float zoom);
  void run_add_buttons(core::World& world, const core::ToolState& state, float zoom);
  void clear_toggles(core::World& world);
  void clear_buttons(core::World& world);
  float toggle_zoom_ = 0.0f;
};

// Half away from zero to 64 bits, saturating; NaN gives 0.
std::int64_t mindmap_round_key(double v);

}  // namespace tarvel::plugin_mind_map
