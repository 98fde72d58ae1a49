/*
 * Plain value types with defaulted equality that carry positions, extents, insets, corner radii
 * and colours between layout and drawing. A rectangle is stored as origin plus extent, and its far
 * edges are derived on demand, so moving it changes only x and y. Operations return new values and
 * do not check their input, so a negative width or height can arise and is reported by `empty()`.
 */
#pragma once
// Points, sizes, rectangles, paddings and colours in logical pixels.

#include <algorithm>
#include <array>
#include <cstdint>

namespace tarvel::ui {

struct Point {
  float x{0}, y{0};
  // Floats are compared exactly, with no tolerance, and a NaN member makes a value unequal even to
  // itself.
  bool operator==(const Point&) const = default;
};

struct Vector {
  float x{0}, y{0};
  bool operator==(const Vector&) const = default;
};

inline Point operator+(Point p, Vector v) { return {p.x + v.x, p.y + v.y}; }
inline Point operator-(Point p, Vector v) { return {p.x - v.x, p.y - v.y}; }
inline Vector operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }

struct Size {
  float width{0}, height{0};
  bool operator==(const Size&) const = default;
};

struct Rect {
  float x{0}, y{0}, width{0}, height{0};
  bool operator==(const Rect&) const = default;

  Point position() const { return {x, y}; }
  Size size() const { return {width, height}; }
  Point center() const { return {x + width / 2, y + height / 2}; }
  float right() const { return x + width; }
  float bottom() const { return y + height; }
  // Left and top edges are inside, right and bottom outside, so a point on the edge shared by two
  // adjacent rectangles belongs to only one of them.
  bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
  Rect translated(Vector v) const { return {x + v.x, y + v.y, width, height}; }
  // A negative `by` shrinks: width 10 with `by` -6 gives 10 - 12 = -2, which is not clamped.
  Rect expanded(float by) const { return {x - by, y - by, width + 2 * by, height + 2 * by}; }
  // The overlap of two rectangles; empty (zero size) when they do not meet.
  Rect intersection(const Rect& o) const {
    const float l = std::max(x, o.x), t = std::max(y, o.y);
    const float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    // Touching edges count as no overlap. For x spans 0..10 and 20..25, l = 20 and r = 10; without
    // this return the width would be -10.
    if (r <= l || b <= t) return {l, t, 0, 0};
    return {l, t, r - l, b - t};
  }
  bool empty() const { return width <= 0 || height <= 0; }
};

// Written top, right, bottom, left.
struct Padding {
  float top{0}, right{0}, bottom{0}, left{0};
  constexpr Padding() = default;
  // Not explicit, so a bare number converts to equal padding on the four sides.
  constexpr Padding(float all) : top(all), right(all), bottom(all), left(all) {}
  constexpr Padding(float vertical, float horizontal)
      : top(vertical), right(horizontal), bottom(vertical), left(horizontal) {}
  constexpr Padding(float t, float r, float b, float l) : top(t), right(r), bottom(b), left(l) {}
  float horizontal() const { return left + right; }
  float vertical() const { return top + bottom; }
  bool operator==(const Padding&) const = default;
};

// RGBA, components 0..1 as written (sRGB encoded); alpha straight.
struct Color {
  float r{0}, g{0}, b{0}, a{1};
  bool operator==(const Color&) const = default;

  // Only the colour channels are divided by 255; `a` is already 0..1.
  static constexpr Color rgb8(std::uint8_t r, std::uint8_t g, std::uint8_t b, float a = 1.0f) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a};
  }
  // 0xRRGGBB.
  static constexpr Color hex(std::uint32_t rgb, float a = 1.0f) {
    // Bits above the low 24 are masked off: 0xFF8000 gives 255, 128, 0.
    return rgb8((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, a);
  }
  constexpr Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
  static constexpr Color transparent() { return {0, 0, 0, 0}; }
  static constexpr Color black() { return {0, 0, 0, 1}; }
  static constexpr Color white() { return {1, 1, 1, 1}; }
};

// Corner radii: top-left, top-right, bottom-right, bottom-left.
struct Radius {
  float top_left{0}, top_right{0}, bottom_right{0}, bottom_left{0};
  constexpr Radius() = default;
  constexpr Radius(float all) : top_left(all), top_right(all), bottom_right(all), bottom_left(all) {}
  constexpr Radius(float tl, float tr, float br, float bl)
      : top_left(tl), top_right(tr), bottom_right(br), bottom_left(bl) {}
  bool operator==(const Radius&) const = default;
};

} // namespace tarvel::ui
