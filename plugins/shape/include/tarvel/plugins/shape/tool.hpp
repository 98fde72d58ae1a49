#pragma once
// The shape tool: a drag on the canvas draws the outline of the shape to be
// created as a live preview; the release spawns a shape filling the dragged box
// and hands back to "select".

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::plugin_shape {

using ToolColor = std::array<float, 4>;

// The kinds the tool draws, by index: 0 "rect" … 15 "cross".
inline constexpr std::uint8_t kShapeToolKindCount = 16;
std::string_view shape_tool_kind_name(std::uint8_t kind);
// The index whose spellings contain `name` (exact, case-sensitive).
std::optional<std::uint8_t> shape_tool_kind_by_name(std::string_view name);

// The hex digits after any "#" as RGB with alpha 1; none when unusable.
std::optional<ToolColor> parse_tool_hex_color(std::string_view text);

struct ShapeTool {
  std::uint8_t kind = 0;
  std::optional<ToolColor> fill;
  ToolColor stroke_color{0.0f, 0.0f, 0.0f, 1.0f};
  float stroke_width = 2.0f;
  float corner_radius = 8.0f;
  std::array<float, 2> drag_start{0.0f, 0.0f};
  std::array<float, 2> drag_current{0.0f, 0.0f};
  bool dragging = false;
};

void parse_shape_tool_options(ShapeTool& tool, const nlohmann::json& options);
core::ToolResponse shape_tool_handle_input(ShapeTool& tool, core::ToolContext& ctx, const core::ToolInputEvent& event);
void shape_tool_deactivate(ShapeTool& tool, core::ToolContext& ctx);
void shape_tool_update_preview(const ShapeTool& tool, core::ToolState& state);

// The spawn of the shape filling the drag box ("transform" then "shape").
core::WorldCommand shape_tool_spawn_command(const ShapeTool& tool);
// The outline of the current kind over the drag box, and the ring arcs of "db".
std::vector<plugin_line_element::LinePoint> shape_tool_preview_points(const ShapeTool& tool);
std::vector<std::vector<plugin_line_element::LinePoint>> shape_tool_preview_rings(const ShapeTool& tool);

class ShapeToolHandler final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "shape"; }
  std::string_view icon() const override { return "shapes"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override {
    return shape_tool_handle_input(tool_, ctx, event);
  }
  void deactivate(core::ToolContext& ctx) override { shape_tool_deactivate(tool_, ctx); }
  void apply_options(const nlohmann::json& options) override { parse_shape_tool_options(tool_, options); }

  ShapeTool& tool() { return tool_; }
  const ShapeTool& tool() const { return tool_; }

 private:
  ShapeTool tool_;
};

}  // namespace tarvel::plugin_shape
