#pragma once
// The laser pointer tool "laser": while a button is held the pointer leaves a
// trail under "local" in the world's laser trails, fading within two seconds,
// and every new point is published as a "preview" for the collaborators.

#include <array>
#include <optional>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/renderer/clock.hpp"

namespace tarvel::renderer::tools {

inline constexpr std::array<float, 3> kLaserDefaultColor{0.94f, 0.27f, 0.27f};
inline constexpr std::string_view kLocalTrailKey = "local";

class LaserTool : public core::ToolHandler {
 public:
  explicit LaserTool(Clock now_ms = &system_now_ms) : now_ms_(std::move(now_ms)) {}

  std::array<float, 3> color = kLaserDefaultColor;  // red, green, blue in [0, 1]
  bool drawing = false;

  std::string_view id() const override { return "laser"; }
  std::string_view icon() const override { return "laser"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  core::ToolResponse update(core::ToolContext& ctx) override;
  void activate(core::ToolContext&) override {}
  void deactivate(core::ToolContext&) override { drawing = false; }
  std::optional<std::string_view> shortcut() const override { return "KeyL"; }
  void apply_options(const nlohmann::json& options) override;

  double now_ms() const { return now_ms_(); }
  // The trail times follow this clock; the host may give its own.
  void set_clock(Clock now_ms) { now_ms_ = std::move(now_ms); }

 private:
  Clock now_ms_;
};

// Records the pointer's world position in the local trail and prunes the
// trails; answers the point recorded.
core::Vec2 laser_record_point(LaserTool& tool, core::ToolContext& ctx);

// "color": an array whose exactly three numbers become the colour, read as
// 0..255 when any of them is above 1. Anything else changes nothing.
void laser_apply_options(LaserTool& tool, const nlohmann::json& options);

}  // namespace tarvel::renderer::tools
