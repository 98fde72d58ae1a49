/*
 * Translates between the names used in node JSON and the enums, and derives a usable font size and
 * a colour hash. The parsers do not fail: missing or unknown text gives an unset value, which lets
 * the reader keep its default. The name functions turn unset values into a default name, except
 * for the direction, which becomes empty text.
 */
#include "tarvel/plugins/mind-map/components.hpp"

#include <algorithm>
#include <cmath>

namespace tarvel::plugin_mind_map {

// "none" is a real shape here, so missing or unknown text needs the separate value unknown.
MindMapNodeShape parse_mindmap_node_shape(std::optional<std::string_view> text) {
  if (!text) return MindMapNodeShape::unknown;
  if (*text == "none") return MindMapNodeShape::none;
  if (*text == "rounded") return MindMapNodeShape::rounded;
  if (*text == "rect") return MindMapNodeShape::rect;
  if (*text == "square") return MindMapNodeShape::square;
  return MindMapNodeShape::unknown;
}

MindMapOrientation parse_mindmap_orientation(std::optional<std::string_view> text) {
  // An empty optional never equals a text, so a missing value falls through to none without a
  // check of its own.
  if (text == "horizontal") return MindMapOrientation::horizontal;
  if (text == "vertical") return MindMapOrientation::vertical;
  return MindMapOrientation::none;
}

MindMapConnectorStyle parse_mindmap_connector_style(std::optional<std::string_view> text) {
  if (text == "curved") return MindMapConnectorStyle::curved;
  if (text == "elbow") return MindMapConnectorStyle::elbow;
  return MindMapConnectorStyle::none;
}

MindMapDirection parse_mindmap_direction(std::string_view text) {
  if (text == "left") return kSideLeft;
  if (text == "right") return kSideRight;
  if (text == "up") return kSideUp;
  if (text == "down") return kSideDown;
  return kNoSide;
}

std::string_view mindmap_shape_name(MindMapNodeShape shape) {
  switch (shape) {
    case MindMapNodeShape::none: return "none";
    case MindMapNodeShape::rect: return "rect";
    case MindMapNodeShape::square: return "square";
    default: return "rounded";
  }
}

std::string_view mindmap_direction_name(MindMapDirection side) {
  switch (side) {
    case kSideLeft: return "left";
    case kSideRight: return "right";
    case kSideUp: return "up";
    case kSideDown: return "down";
    default: return "";
  }
}

std::string_view mindmap_orientation_name(MindMapOrientation orientation) {
  return orientation == MindMapOrientation::vertical ? "vertical" : "horizontal";
}

std::string_view mindmap_connector_style_name(MindMapConnectorStyle style) {
  return style == MindMapConnectorStyle::elbow ? "elbow" : "curved";
}

std::string mindmap_default_branch_color() { return std::string(kDefaultBranchColor); }

float mindmap_font_size_of(const MindMapNode& node) {
  const float f = node.font_size;
  // Zero, negatives, infinities and NaN do not count.
  const float usable = std::isfinite(f) && f > 0.0f ? f : kDefaultFontSize;
  // NaN has to be gone by now: it compares false with both bounds, and std::clamp would return it.
  return std::clamp(usable, kMinFontSize, kMaxFontSize);
}

// Multiplies and mixes in one byte at a time, wrapping at 64 bits. Empty text gives 0 and "#"
// alone gives 35. The cast keeps bytes above 127 from being sign-extended.
std::uint64_t mindmap_color_hash(std::string_view text) {
  std::uint64_t hash = 0;
  for (const char c : text) hash = (hash * 16777619u) ^ static_cast<unsigned char>(c);
  return hash;
}

}  // namespace tarvel::plugin_mind_map
