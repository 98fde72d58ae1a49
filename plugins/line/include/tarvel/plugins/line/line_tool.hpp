#pragma once
// The connector tool ("line"): a press, a drag and a release draw one
// connector from the press point to the release point; either end binds to the
// element it lands on. While it hovers or drags it shows the element's side
// anchors and keeps the connector it would create under "polyline.preview".

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/plugins/line-element/anchor_geometry.hpp"
#include "tarvel/plugins/line-element/binding.hpp"

namespace tarvel::core {
class World;
class ToolState;
}  // namespace tarvel::core

namespace tarvel::plugin_line {

using plugin_line_element::BindingSide;
using plugin_line_element::LinePoint;
using plugin_line_element::SideAnchors;

// Binding kinds of a drawn end: 0 autoCenter, 1 fixedSide, 2 fixedPoint.
inline constexpr std::uint8_t kToolAutoCenter = 0;
inline constexpr std::uint8_t kToolFixedSide = 1;
inline constexpr std::uint8_t kToolFixedPoint = 2;
inline constexpr std::uint8_t kToolNoCandidate = 254;  // nothing near the pointer
inline constexpr std::uint8_t kToolNotBound = 255;     // an element, but the end does not bind

struct ToolBindingEnd {
  std::uint8_t kind = kToolNotBound;
  BindingSide side = plugin_line_element::kSideTop;
  float a = 0.0f;  // fixedSide: t along the side; fixedPoint: local x
  float b = 0.0f;  // fixedPoint: local y
  ecs::Entity target;
  bool bound() const { return kind <= kToolFixedPoint; }
  friend bool operator==(const ToolBindingEnd&, const ToolBindingEnd&) = default;
};

struct BindCandidate {
  ToolBindingEnd binding;
  LinePoint snap{};
  BindingSide highlight = plugin_line_element::kNoSide;
  SideAnchors anchors{};
  ecs::Entity element;
  bool found() const { return binding.kind != kToolNoCandidate; }
};

// Radii are screen sizes: divided by max(zoom, 0.01).
BindCandidate find_bind_target_under_pointer(const core::World& world, bool pressed, float zoom, LinePoint p);
// The hovered element alone, kept until the pointer is 90 px from its anchors and outline.
BindCandidate bind_candidate_for_shape(const core::World& world, float zoom, ecs::Entity element, LinePoint p);

// 0 straight, 1 elbow (horizontal leg first when free), 2 vertical elbow, 3 curved.
inline constexpr std::uint8_t kLineTypeStraight = 0;
inline constexpr std::uint8_t kLineTypeElbow = 1;
inline constexpr std::uint8_t kLineTypeElbowVertical = 2;
inline constexpr std::uint8_t kLineTypeCurved = 3;

struct LineToolState {
  std::optional<std::vector<LinePoint>> cached_path;  // the last elbow preview; the commit uses it
  std::optional<std::vector<core::Rect>> obstacle_rects;
  std::optional<std::vector<LinePoint>> cached_route;
  std::optional<LinePoint> route_end;
  LinePoint start{};
  LinePoint end{};
  std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};
  std::optional<ecs::Entity> hovered;
  std::uint32_t pattern = 0;
  std::uint32_t arrow = 1;
  std::uint32_t arrow_style = 0;
  ToolBindingEnd start_binding;
  ToolBindingEnd end_binding;
  float thickness = 2.0f;
  bool pressed = false;
  std::uint8_t line_type = kLineTypeStraight;
  bool is_elbow() const { return line_type == kLineTypeElbow || line_type == kLineTypeElbowVertical; }
};

// The path of the connector the tool would create, without routing.
std::vector<LinePoint> line_tool_simple_path(const LineToolState& tool);
std::optional<std::vector<LinePoint>> facing_sides_elbow_path(LinePoint start, std::optional<LinePoint> start_stub,
                                                              BindingSide start_side, LinePoint end,
                                                              std::optional<LinePoint> end_stub, BindingSide end_side);
void orthogonalize_tool_path(std::vector<LinePoint>& path, BindingSide start_side, BindingSide end_side);
void drop_collinear_preview_points(std::vector<LinePoint>& path);
bool path_hits_any_rect(std::span<const LinePoint> path, std::span<const core::Rect> rects);
std::size_t count_path_rect_hits(std::span<const LinePoint> path, std::span<const core::Rect> rects);
// Where a route leaves a bound element on the given side; none without box or transform.
std::optional<LinePoint> binding_side_route_point(const core::World& world, const ToolBindingEnd& end,
                                                  BindingSide side);
// Recomputes the path and stores it under "polyline.preview".
void update_line_tool_preview(LineToolState& tool, const core::World& world, core::ToolState& state);

class LineTool final : public core::ToolHandler {
 public:
  std::string_view id() const override { return "line"; }
  std::string_view icon() const override { return "minus"; }
  core::ToolResponse handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) override;
  void deactivate(core::ToolContext& ctx) override;
  void apply_options(const nlohmann::json& options) override;
  LineToolState& state() { return state_; }
  const LineToolState& state() const { return state_; }

 private:
  core::ToolResponse pointer_down(core::ToolContext& ctx);
  core::ToolResponse pointer_drag(core::ToolContext& ctx);
  core::ToolResponse hover(core::ToolContext& ctx);
  core::ToolResponse pointer_up(core::ToolContext& ctx);
  void repick_start_side(const core::World& world, LinePoint pointer);
  // Markers and the hovered element for a candidate; its snap point when it binds.
  std::optional<LinePoint> show_candidate(core::ToolContext& ctx, const BindCandidate& c);
  void clear_gesture(core::ToolContext& ctx, core::CursorKind cursor);

  LineToolState state_;
};

// The spawn the tool answers at a release: "line" and, with a bound end, "line.binding".
core::WorldCommand line_tool_spawn_command(const LineToolState& tool);

}  // namespace tarvel::plugin_line
