#pragma once
// Axis-aligned rectangles in world units: min x, min y, max x, max y, the same
// order as a BoundingBox.

namespace tarvel::core {

struct Rect {
  float min_x = 0.0f;
  float min_y = 0.0f;
  float max_x = 0.0f;
  float max_y = 0.0f;

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;

  friend constexpr bool operator==(const Vec2&, const Vec2&) = default;
};

Vec2 bounds_center(const Rect& r);
Vec2 bounds_size(const Rect& r);

// Scales each corner coordinate, reorders per axis (so a negative scale still
// gives min <= max), then moves by (dx, dy).
Rect bounds_scale_translate(const Rect& r, float dx, float dy, float sx, float sy);

// World box of a local box placed by position (x, y), scale (sx, sy) and a
// rotation in radians about the centre of the scaled box.
Rect transformed_rect_bounds(const Rect& local, float x, float y, float sx, float sy, float rotation);

// Strict overlap: rectangles that only share an edge or a corner do not
// overlap, and a NaN coordinate never does.
bool rects_overlap(const Rect& a, const Rect& b);

Rect rect_union(const Rect& a, const Rect& b);

bool rect_has_nan(const Rect& r);

}  // namespace tarvel::core
