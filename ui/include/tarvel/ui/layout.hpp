#pragma once
// Lengths, alignment, limits and the laid-out tree.
//
// The rules: a Shrink widget is as large as its content, a Fixed one takes its
// size (clamped to the limits it is given), Fill and FillPortion(n) share the
// space left in a row or column after the other children by their portions;
// spacing is added only between children.

#include <cstdint>
#include <limits>
#include <vector>

#include "tarvel/ui/geometry.hpp"

namespace tarvel::ui {

struct Length {
  enum class Kind : std::uint8_t { Shrink, Fill, Fixed };
  Kind kind{Kind::Shrink};
  float value{0};          // Fixed: pixels
  std::uint16_t portion{1}; // Fill: the share

  static constexpr Length shrink() { return {Kind::Shrink, 0, 0}; }
  static constexpr Length fill() { return {Kind::Fill, 0, 1}; }
  static constexpr Length fill_portion(std::uint16_t n) { return {Kind::Fill, 0, n}; }
  static constexpr Length fixed(float px) { return {Kind::Fixed, px, 0}; }
  constexpr Length() = default;
  constexpr Length(float px) : kind(Kind::Fixed), value(px), portion(0) {}
  constexpr Length(Kind k, float v, std::uint16_t p) : kind(k), value(v), portion(p) {}

  bool is_fill() const { return kind == Kind::Fill && portion > 0; }
  std::uint16_t fill_factor() const { return kind == Kind::Fill ? portion : 0; }
  bool operator==(const Length&) const = default;
};

inline constexpr Length Fill = Length::fill();
inline constexpr Length Shrink = Length::shrink();
inline constexpr Length FillPortion(std::uint16_t n) { return Length::fill_portion(n); }
inline constexpr Length Fixed(float px) { return Length::fixed(px); }

enum class Alignment : std::uint8_t { Start, Center, End };

inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct Limits {
  Size min{};
  Size max{kInfinity, kInfinity};

  static Limits none() { return {}; }
  Limits loose() const { return {{}, max}; }
  Limits shrink(const Padding& p) const;
  // Narrows the limits to the widget's own lengths: a Fixed length pins both
  // ends (within the limits), Fill widens the minimum to the maximum when the
  // maximum is finite.
  Limits width(Length w) const;
  Limits height(Length h) const;
  Size clamp(Size s) const;
  // The size a widget of these lengths takes around content of `content`.
  Size resolve(Length w, Length h, Size content) const;
};

struct LayoutNode {
  Rect bounds{}; // relative to the parent's origin
  std::vector<LayoutNode> children{};

  LayoutNode() = default;
  explicit LayoutNode(Size s) : bounds{0, 0, s.width, s.height} {}
  LayoutNode(Size s, std::vector<LayoutNode> c) : bounds{0, 0, s.width, s.height}, children(std::move(c)) {}
  Size size() const { return bounds.size(); }
  void move_to(Point p) { bounds.x = p.x; bounds.y = p.y; }
  // Places this node inside `space` by alignment.
  void align(Alignment x, Alignment y, Size space);
};

// Moves `child` to its place within `space` (from the origin of `space`).
float aligned_offset(Alignment a, float space, float extent);

} // namespace tarvel::ui
