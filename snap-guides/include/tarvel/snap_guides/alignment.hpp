#pragma once
// Alignment snapping: how far to shift a moving box (or a dragged handle point)
// so that one of its edges or its centre lines up with another element's edge
// or centre, and the guide lines that show it. Pure geometry in world units.

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tarvel/core/tools/overlay_item.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::snap_guides {

struct Box {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

struct Point {
  float x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

enum class Axis : std::uint8_t { x, y };

inline constexpr core::OverlayColor kAlignmentColor{0.231f, 0.51f, 0.965f, 1.0f};
inline constexpr core::OverlayColor kSpacingColor{0.957f, 0.263f, 0.212f, 1.0f};

// A match on another candidate must be this much closer than the best so far.
inline constexpr float kDisplaceRatio = 0.9f;

// Corners (min/min, max/min, min/max, max/max), then the centre.
std::array<Point, 5> box_points(const Box& box);

struct SnapCandidate {
  ecs::Entity entity;
  Box box;
  friend bool operator==(const SnapCandidate&, const SnapCandidate&) = default;
};

struct AxisSnap {
  float offset = 0;  // add to the moving coordinate to align it
  float line = 0;    // the candidate's aligned coordinate
  std::vector<std::pair<Point, Point>> pairs;  // (moving point, candidate point) aligned at this offset
  ecs::Entity entity;
  friend bool operator==(const AxisSnap&, const AxisSnap&) = default;
};

struct MoveSnap {
  std::optional<AxisSnap> x;
  std::optional<AxisSnap> y;
};

// Sorts `candidates` in place (stably, nearest centre to `moving` first); the
// caller keeps using that order for the guide lines.
MoveSnap move_alignment_snap(const Box& moving, std::vector<SnapCandidate>& candidates, float tolerance);

// Guide lines of an alignment on one axis: x draws vertical lines, y horizontal
// ones. `target` is the moving centre's coordinate on `axis` after the shift;
// a centre line between two edge lines is left out.
std::vector<core::GuideLine> alignment_guide_lines(Axis axis, float offset, float target,
                                                   const std::array<Point, 5>& moving_points,
                                                   std::span<const SnapCandidate> candidates, float tolerance);

struct ResizeAxisSnap {
  float offset = 0;
  core::GuideLine guide;
  friend bool operator==(const ResizeAxisSnap&, const ResizeAxisSnap&) = default;
};

struct ResizeSnap {
  std::optional<ResizeAxisSnap> x;
  std::optional<ResizeAxisSnap> y;
};

// A dragged handle point of the resized box `new_box`; an axis that does not
// take part is not snapped and only the candidates' centres count on it.
// Sorts `candidates` in place like move_alignment_snap.
ResizeSnap resize_alignment_snap(const Box& new_box, Point dragged, bool x_takes_part, bool y_takes_part,
                                 std::vector<SnapCandidate>& candidates, float tolerance);

}  // namespace tarvel::snap_guides
