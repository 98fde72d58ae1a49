#pragma once
// The editor chrome as a list of items: one kind per variant alternative, the
// alternative's index being the kind byte. Colours are straight-alpha RGBA;
// "screen" fields are widget pixels, the others world units.

#include <array>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

using OverlayColor = std::array<float, 4>;

struct MarqueeRect {  // 0, screen
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const MarqueeRect&, const MarqueeRect&) = default;
};
struct LassoPath {  // 1, screen
  std::vector<std::pair<float, float>> points;
  friend bool operator==(const LassoPath&, const LassoPath&) = default;
};
struct OutlineRect {  // 2
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const OutlineRect&, const OutlineRect&) = default;
};
struct DropRect {  // 3, dashed
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const DropRect&, const DropRect&) = default;
};
struct InsertLine {  // 4, a segment
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const InsertLine&, const InsertLine&) = default;
};
struct DropFill {  // 5, min and max
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const DropFill&, const DropFill&) = default;
};
struct SelectionFrameItem {  // 6
  std::uint8_t handle_mode = 0;  // 0 all eight, 1 corners, 2 edge midpoints, 3 none
  std::uint8_t rotation_handle = 0;
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  float rotation = 0;
  std::uint32_t has_pivot = 0;
  float pivot_x = 0, pivot_y = 0;
  friend bool operator==(const SelectionFrameItem&, const SelectionFrameItem&) = default;
};
struct GuideLine {  // 7, dashed
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  OverlayColor color{};
  friend bool operator==(const GuideLine&, const GuideLine&) = default;
};
template <int Kind>
struct NoOverlay {  // 8 and 9: nothing is drawn
  friend bool operator==(const NoOverlay&, const NoOverlay&) = default;
};
struct HoverOutline {  // 10
  ecs::Entity entity;
  friend bool operator==(const HoverOutline&, const HoverOutline&) = default;
};
struct ElementOutline {  // 11
  float rotation = 0;
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  friend bool operator==(const ElementOutline&, const ElementOutline&) = default;
};
struct Ring {  // 12; radius and border in screen pixels
  float radius = 0, border = 0;
  float x = 0, y = 0;
  OverlayColor color{};
  friend bool operator==(const Ring&, const Ring&) = default;
};
struct SolidLine {  // 13; width in screen pixels
  float width = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  OverlayColor color{};
  friend bool operator==(const SolidLine&, const SolidLine&) = default;
};
struct TextEditFrame {  // 14
  float rotation = 0;
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  friend bool operator==(const TextEditFrame&, const TextEditFrame&) = default;
};
struct HandleMarker {  // 15
  float radius = 0, border = 0;
  float x = 0, y = 0;
  OverlayColor fill{};
  OverlayColor border_color{};
  friend bool operator==(const HandleMarker&, const HandleMarker&) = default;
};

using OverlayItem = std::variant<MarqueeRect, LassoPath, OutlineRect, DropRect, InsertLine, DropFill,
                                 SelectionFrameItem, GuideLine, NoOverlay<8>, NoOverlay<9>, HoverOutline,
                                 ElementOutline, Ring, SolidLine, TextEditFrame, HandleMarker>;

inline std::uint8_t overlay_kind(const OverlayItem& item) { return static_cast<std::uint8_t>(item.index()); }

}  // namespace tarvel::core
