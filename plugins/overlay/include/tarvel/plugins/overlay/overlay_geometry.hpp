#pragma once
// The editor chrome as GPU records: what one prepare turns the overlay items
// and the laser trails into. Pure CPU work, the same every time for the same
// items, camera and clock.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tarvel/core/camera.hpp"
#include "tarvel/core/laser_trail.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/overlay_item.hpp"

namespace tarvel::core {
class World;
}

namespace tarvel::plugin_overlay {

using Rgba = std::array<float, 4>;

inline constexpr float kShapeWorldLine = 0.0f;
inline constexpr float kShapeWorldCircle = 1.0f;
inline constexpr float kShapeScreenLine = 2.0f;
inline constexpr float kShapeWorldFill = 3.0f;

// The per-instance record of the overlay and icon pipelines, 64 bytes.
struct OverlayInstance {
  std::array<float, 2> p0{};  // segment start, circle centre, rectangle min
  std::array<float, 2> p1{};  // segment end, rectangle max
  Rgba fill{};                // line colour for lines
  Rgba stroke{};              // circle border
  float stroke_width = 0.0f;  // screen px
  float shape = 0.0f;
  float radius = 0.0f;        // screen px
  std::uint32_t reserved = 0;
  friend bool operator==(const OverlayInstance&, const OverlayInstance&) = default;
};
static_assert(sizeof(OverlayInstance) == 64);

// A laser ribbon vertex: world position and premultiplied colour, 24 bytes.
struct LaserVertex {
  std::array<float, 2> position{};
  Rgba color{};
};
static_assert(sizeof(LaserVertex) == 24);

// The overlay shaders' own camera block, 32 bytes.
struct OverlayCameraUniform {
  std::array<float, 2> viewport{};
  float zoom = 1.0f;
  float pad0 = 0.0f;
  std::array<float, 2> centre{};
  std::array<float, 2> pad1{};
  friend bool operator==(const OverlayCameraUniform&, const OverlayCameraUniform&) = default;
};
static_assert(sizeof(OverlayCameraUniform) == 32);

OverlayCameraUniform overlay_camera_uniform(const core::Camera& camera);

inline constexpr Rgba kSelectionBlue{0.231f, 0.51f, 0.965f, 1.0f};
inline constexpr Rgba kLightBlue{0.231f, 0.51f, 0.965f, 0.6f};
inline constexpr Rgba kLassoBlue{0.19f, 0.44f, 0.84f, 1.0f};
inline constexpr Rgba kOrange{1.0f, 0.56f, 0.0f, 1.0f};
inline constexpr Rgba kOrangeFill{1.0f, 0.56f, 0.0f, 0.12f};
inline constexpr Rgba kEditingGrey{0.5f, 0.5f, 0.5f, 0.6f};
inline constexpr Rgba kHandleFill{1.0f, 1.0f, 1.0f, 1.0f};

inline constexpr float kHandleRadiusPx = 6.0f;
inline constexpr float kRotateIconOffsetPx = 24.0f;
inline constexpr float kRotateIconSizePx = 24.0f;

// What one frame draws: list A (drop markers, under the rest), list B, the
// rotate icons (screen rectangles) and the laser triangles.
struct OverlayGeometry {
  std::vector<OverlayInstance> a;
  std::vector<OverlayInstance> b;
  std::vector<OverlayInstance> icons;
  std::vector<LaserVertex> laser;
  bool animating = false;  // some trail still has a live point
};

// Turns the items (in list order) and then the trails into instances. The
// world is read for hover outlines only.
void build_overlay_items(OverlayGeometry& out, std::span<const core::OverlayItem> items, const core::World& world,
                         const core::Camera& camera);
void build_laser_trails(OverlayGeometry& out, const core::LaserTrails& trails, double now, float zoom);

// The world rectangle the instances cover, strokes and antialiased rims
// included; (0, 0, 0, 0) for none. The drop markers' item carries it so that
// it draws while on screen, wherever the element it is anchored to is.
core::Rect overlay_world_bounds(std::span<const OverlayInstance> instances, const core::Camera& camera);
// The world rectangle the icons' screen squares cover, a pixel of rim included; (0, 0, 0, 0) for none.
core::Rect overlay_icon_world_bounds(std::span<const OverlayInstance> icons, const core::Camera& camera);

// Screen lines of `width` along the points, dashes of `dash` pixels and gaps of
// 4, the dash phase carried from segment to segment; starts with a dash.
void push_dashed_polyline(std::vector<OverlayInstance>& out, std::span<const std::array<float, 2>> points,
                          float dash, const Rgba& color, float width = 2.5f);

}  // namespace tarvel::plugin_overlay
