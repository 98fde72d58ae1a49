#pragma once
// A CSS grid layout of one container with leaf items: a container of definite size with
// padding and gaps, equal flexible column and row tracks (each minmax(auto, 1fr), implicit
// rows too), row-major auto placement, justify-content, align-items and align-content, items
// of length or percentage sizes. Results are relative to the container's outer box.

#include <cstdint>
#include <span>
#include <vector>

namespace tarvel::grid_engine {

enum class ContentAlign : std::uint8_t { Start, Center, End, SpaceBetween, SpaceAround, SpaceEvenly, Stretch };
enum class ItemAlign : std::uint8_t { Start, Center, End };

struct Dimension {
  enum class Kind : std::uint8_t { Length, Percent };
  Kind kind = Kind::Length;
  float value = 0.0f;  // a percentage as a fraction: 1 is the whole grid area
  static Dimension length(float v) { return {Kind::Length, v}; }
  static Dimension percent(float fraction) { return {Kind::Percent, fraction}; }
};

struct GridStyle {
  float width = 0.0f;  // outer size; the padding lies inside
  float height = 0.0f;
  float padding_left = 0.0f, padding_right = 0.0f, padding_top = 0.0f, padding_bottom = 0.0f;
  float column_gap = 0.0f, row_gap = 0.0f;
  std::uint32_t columns = 1;        // explicit 1fr column tracks, at least one
  std::uint32_t rows = 0;           // explicit 1fr row tracks; implicit rows are 1fr as well
  ContentAlign justify_content = ContentAlign::Start;
  ItemAlign align_items = ItemAlign::Start;
  ContentAlign align_content = ContentAlign::Start;
  bool round = true;                // results rounded to whole units
};

struct GridItem {
  Dimension width;
  Dimension height;
};

struct ItemBox {
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
};

// One box per item, in item order.
std::vector<ItemBox> layout_grid(const GridStyle& style, std::span<const GridItem> items);

}  // namespace tarvel::grid_engine
