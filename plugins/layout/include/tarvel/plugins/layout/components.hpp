#pragma once
// The layout container on its entity, the item on every member, and the marker of entities
// that are never arranged.

#include <cstdint>
#include <optional>
#include <string>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::plugin_layout {

enum class LayoutMode : std::uint8_t { None = 0, Grid = 1 };
enum class LayoutAlign : std::uint8_t { Start = 0, Center = 1, End = 2 };
enum class LayoutJustify : std::uint8_t { Start = 0, Center, End, SpaceBetween, SpaceAround, SpaceEvenly };
enum class LayoutAlignContent : std::uint8_t { Start = 0, Center, End, SpaceBetween, SpaceAround, Stretch };

// The key is never empty and never "manual".
struct LayoutSort {
  std::string key;
  bool descending = false;
  friend bool operator==(const LayoutSort&, const LayoutSort&) = default;
};

inline constexpr float kDefaultLayoutGap = 16.0f;
inline constexpr float kDefaultLayoutPadding = 24.0f;

struct LayoutContainer {
  static constexpr const char* component_name = "tarvel_plugin_layout::components::LayoutContainer";
  LayoutMode mode = LayoutMode::None;
  bool wrap = false;
  float gap_x = kDefaultLayoutGap;
  float gap_y = kDefaultLayoutGap;
  float padding_top = kDefaultLayoutPadding;
  float padding_right = kDefaultLayoutPadding;
  float padding_bottom = kDefaultLayoutPadding;
  float padding_left = kDefaultLayoutPadding;
  LayoutJustify justify = LayoutJustify::Start;
  LayoutAlign align = LayoutAlign::Start;
  LayoutAlignContent align_content = LayoutAlignContent::Start;
  std::uint32_t grid_columns = 0;  // 0: chosen automatically
  std::uint32_t grid_rows = 0;
  std::optional<LayoutSort> sort;
  friend bool operator==(const LayoutContainer&, const LayoutContainer&) = default;
};

enum class LayoutLengthKind : std::uint32_t { Auto = 0, Px = 1, Percent = 2 };

// Px in world units, Percent with 100 the whole; the value of Auto is ignored.
struct LayoutLength {
  LayoutLengthKind kind = LayoutLengthKind::Auto;
  float value = 0.0f;
  friend bool operator==(const LayoutLength&, const LayoutLength&) = default;
};

struct LayoutItem {
  static constexpr const char* component_name = "tarvel_plugin_layout::components::LayoutItem";
  LayoutLength width;
  LayoutLength height;
  ecs::Entity container;
  std::int32_t order = 0;
  friend bool operator==(const LayoutItem&, const LayoutItem&) = default;
};

// On entities that are never arranged, sorted or dragged into containers.
struct NonLayoutItem {
  static constexpr const char* component_name = "tarvel_plugin_layout::components::NonLayoutItem";
};

}  // namespace tarvel::plugin_layout
