#pragma once
// What the three ink kinds (pen, marker, brush) share of their component
// JSON: points, handles, colours, the stacking value, the colour patches of
// the selection toolbar, local bounds and the placement of a local point.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/plugins/pen-element/components.hpp"

namespace tarvel::core {
class World;
class ToolState;
}

namespace tarvel::plugin_pen_element {

// A stroke with more points than this is refused: outside input is bounded.
inline constexpr std::size_t kMaxStrokePoints = 100000;
// The widest a stroke may be (its points stay within core::kMaxWorldCoordinate). Past it one
// peer's stroke would cover the whole board.
inline constexpr float kMaxStrokeThickness = 1000.0f;

// [x, y, ...] whose first two entries are numbers, both finite as f32.
std::optional<LinePoint> read_number_pair(const nlohmann::json& value);
// Every usable point of `object["points"]`; entries that are no pair are
// skipped, non-finite ones with a warning; more than kMaxStrokePoints is an error.
std::expected<std::vector<LinePoint>, std::string> read_stroke_points(const nlohmann::json& object,
                                                                      std::string_view key);
// "thickness" when it is a finite number, clamped to 0..kMaxStrokeThickness; else `fallback`.
float read_stroke_thickness(const nlohmann::json& object, float fallback);
// One entry per element of an array "handles", for the first `points` points only (handles
// past the last point shape nothing); none when it is no array.
std::optional<HandleList> read_stroke_handles(const nlohmann::json& object, std::size_t points);
// Positions 0..3 of an array (or "r", "g", "b", "a" of an object when
// `objects`), each used only when it holds a number; else `fallback`.
StrokeColor read_stroke_color(const nlohmann::json* value, StrokeColor fallback, bool objects);
// "zIndex", else "z" when "zIndex" is absent; saturated to 32 bits.
std::optional<std::int32_t> read_stroke_z(const nlohmann::json& object);

nlohmann::json points_json(std::span<const LinePoint> points);
nlohmann::json handles_json(const std::optional<HandleList>& handles);
nlohmann::json color_json(const StrokeColor& color);

// Points and handle ends (entries below the point count), grown by thickness / 2.
core::BoundingBox stroke_local_bounds(std::span<const LinePoint> points, const std::optional<HandleList>& handles,
                                      float thickness);
// Scale and rotation about the box centre `c`, then the translation.
LinePoint place_stroke_point(LinePoint p, const core::Transform& t, LinePoint c);
// The inverse of place_stroke_point; an axis whose |scale| is 0.001 or less is not divided.
LinePoint world_to_local_point(LinePoint w, const core::Transform& t, LinePoint c);
LinePoint box_center(const core::BoundingBox& box);
// Where a stroke is shown: its preview (a drag, a collaborator's) over its stored world placement,
// its own transform where that cannot be composed; none without a transform.
std::optional<core::Transform> shown_stroke_transform(const core::ToolState* state, const core::World& world,
                                                      ecs::Entity e);

// "#RRGGBB" of element properties, each channel clamped and rounded.
std::string stroke_color_text(const StrokeColor& color);

// A toolbar colour patch: leading '#' dropped (white space trimmed first when
// `trim`), then 8, 6 or 3 hexadecimal digits as four or three byte pairs.
struct HexPatch {
  std::array<float, 4> rgba{0, 0, 0, 1};  // bytes / 255
  bool has_alpha = false;
};
std::optional<HexPatch> parse_hex_patch(std::string_view text, bool trim);

// The colour of a tool's "color" option: a hex number string (bits 16-23,
// 8-15, 0-7), an {"r","g","b","a"} object, else `fallback`.
StrokeColor tool_option_color(const nlohmann::json& value, StrokeColor fallback);

// A missing ZIndex from the JSON's value (else `fallback`); an existing one is
// replaced only when `json_wins` and the JSON holds a value.
std::expected<void, std::string> put_stroke_z(core::World& world, ecs::Entity e, const nlohmann::json& object,
                                              std::int32_t fallback, bool json_wins);
// A missing Transform at (0, 0), unscaled and unrotated.
std::expected<void, std::string> put_identity_transform(core::World& world, ecs::Entity e);

}  // namespace tarvel::plugin_pen_element
