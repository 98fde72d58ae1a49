#pragma once
// A node of a mind map: its place in the tree (root, parent, side, order),
// its box and label size, its look and, on the root, the settings of the
// whole map. The label text itself lives in a text box on the same entity;
// `title` is its plain copy as last stored.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::plugin_mind_map {

using ecs::Entity;

// The codes are the stored values; the last one of each is "none" while parsing.
enum class MindMapOrientation : std::uint8_t { horizontal = 0, vertical = 1, none = 2 };
enum class MindMapConnectorStyle : std::uint8_t { curved = 0, elbow = 1, none = 2 };
enum class MindMapNodeShape : std::uint8_t { none = 0, rounded = 1, rect = 2, square = 3, unknown = 255 };

// Side codes of MindMapDirection: even sides grow toward negative main axis.
using MindMapDirection = std::uint8_t;
inline constexpr MindMapDirection kSideLeft = 0;
inline constexpr MindMapDirection kSideRight = 1;
inline constexpr MindMapDirection kSideUp = 2;
inline constexpr MindMapDirection kSideDown = 3;
inline constexpr MindMapDirection kNoSide = 255;

inline constexpr std::array<std::string_view, 8> MINDMAP_BRANCH_PALETTE{
    "#7C5CFF", "#22C55E", "#F59E0B", "#EF4444", "#0EA5E9", "#EC4899", "#14B8A6", "#8B5CF6"};
inline constexpr std::string_view kDefaultBranchColor = MINDMAP_BRANCH_PALETTE[0];

inline constexpr float kDefaultNodeWidth = 60.0f;
inline constexpr float kDefaultNodeHeight = 42.0f;
inline constexpr float kDefaultFontSize = 18.0f;
inline constexpr float kMinFontSize = 6.0f;
inline constexpr float kMaxFontSize = 4096.0f;

struct MindMapNode {
  static constexpr const char* component_name = "tarvel_plugin_mind_map::components::MindMapNode";
  std::string title;
  std::string branch_color{kDefaultBranchColor};
  Entity root;
  std::optional<Entity> parent;
  float width = kDefaultNodeWidth;
  float height = kDefaultNodeHeight;
  std::int32_t order = 0;
  float font_size = kDefaultFontSize;
  bool collapsed = false;
  MindMapOrientation orientation = MindMapOrientation::horizontal;
  bool auto_layout = true;
  MindMapConnectorStyle connector_style = MindMapConnectorStyle::curved;
  MindMapNodeShape shape = MindMapNodeShape::rounded;
  MindMapDirection side = kNoSide;
  friend bool operator==(const MindMapNode&, const MindMapNode&) = default;
};

// Exact, case-sensitive; anything else (or nothing) gives the "none" code.
MindMapNodeShape parse_mindmap_node_shape(std::optional<std::string_view> text);
MindMapOrientation parse_mindmap_orientation(std::optional<std::string_view> text);
MindMapConnectorStyle parse_mindmap_connector_style(std::optional<std::string_view> text);
// "left" 0, "right" 1, "up" 2, "down" 3, anything else 255.
MindMapDirection parse_mindmap_direction(std::string_view text);

std::string_view mindmap_shape_name(MindMapNodeShape shape);
// Empty for the none code.
std::string_view mindmap_direction_name(MindMapDirection side);
std::string_view mindmap_orientation_name(MindMapOrientation orientation);
std::string_view mindmap_connector_style_name(MindMapConnectorStyle style);
std::string mindmap_default_branch_color();

// -1 for left and up, +1 for right and down, 0 without a side.
inline int mindmap_side_sign(MindMapDirection side) {
  if (side == kSideLeft || side == kSideUp) return -1;
  if (side == kSideRight || side == kSideDown) return 1;
  return 0;
}

// The node's font size when positive and finite, else 18, kept within [6, 4096].
float mindmap_font_size_of(const MindMapNode& node);
// The scale of lengths of a node: its font size over 18.
inline float mindmap_scale_of(const MindMapNode& node) { return mindmap_font_size_of(node) / kDefaultFontSize; }

// FNV-style hash of a colour text: hash = (hash * 16777619) ^ byte from 0.
std::uint64_t mindmap_color_hash(std::string_view text);

}  // namespace tarvel::plugin_mind_map
