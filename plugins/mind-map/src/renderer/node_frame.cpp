/*
 * Derives a node's frame from its MindMapNode: rounded rectangle, fill, stroke and bounding box,
 * all centred on the entity's origin. Each part is written only when it differs, so the sync can
 * run in every full pass without reporting changes that did not happen.
 */
#include "tarvel/plugins/mind-map/renderer/node_frame.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/bounding_box_write.hpp"
#include "tarvel/plugins/mind-map/renderer/hex_color.hpp"
#include "tarvel/plugins/shape-element/write_if_changed.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_mind_map {

namespace {

using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::Stroke;

constexpr plugin_shape_element::Color kClear{0.0f, 0.0f, 0.0f, 0.0f};

}  // namespace

float mindmap_font_size(const core::World& world, core::Entity e) {
  const auto* node = world.get<MindMapNode>(e);
  return node ? mindmap_font_size_of(*node) : kDefaultFontSize;
}

// An entity that is no mind-map node has the default font size and therefore scale 1.
float mindmap_node_scale(const core::World& world, core::Entity e) { return mindmap_font_size(world, e) / kDefaultFontSize; }

// For rect the radius follows the smaller side, so 100 by 50 gives 7; for square it follows the
// scale alone. Other shapes get half the height, capped at 18 * s: at s = 1 a height of 30 gives
// 15 and a height of 60 gives 18.
float mindmap_corner_radius(MindMapNodeShape shape, float w, float h, float s) {
  switch (shape) {
    case MindMapNodeShape::rect: return 0.14f * std::min(w, h);
    case MindMapNodeShape::square: return 2.0f * s;
    default: {
      const float r = std::min(h / 2.0f, 18.0f * s);
      return std::isnan(r) ? h / 2.0f : r;
    }
  }
}

void sync_mindmap_node_shape(core::World& world, core::Entity e) {
  const auto* node = world.get<MindMapNode>(e);
  if (node == nullptr) return;
  const MindMapNodeShape shape = node->shape;
  const float w = node->width, h = node->height;
  const float s = mindmap_font_size_of(*node) / kDefaultFontSize;
  const Rgb c = parse_hex_color(node->branch_color);
  const float radius = mindmap_corner_radius(shape, w, h, s);

  const Geometry want = Geometry::rounded_rect(w, h, radius);
  if (const auto* g = world.get<Geometry>(e); g == nullptr || !(*g == want)) (void)world.insert(e, want);
  const core::BoundingBox box{-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f};
  const auto* label = world.get<plugin_text::TextBoxContent>(e);
  // The frame stays hidden while the host's editor draws the label.
  if ((label != nullptr && label->js_editing) || shape == MindMapNodeShape::none) {
    // Only the colours and the stroke width go; geometry and bounds stay, so the node keeps its
    // extent.
    plugin_shape_element::set_fill_if_changed(world, e, Fill::solid(kClear));
    plugin_shape_element::set_stroke_if_changed(world, e, Stroke{kClear, 0.0f});
  } else {
    // A pale tint of the branch colour: a channel of 0 becomes 0.84, 0.5 becomes 0.92 and 1 stays
    // 1.
    plugin_shape_element::set_fill_if_changed(
        world, e, Fill::solid({0.84f + 0.16f * c[0], 0.84f + 0.16f * c[1], 0.84f + 0.16f * c[2], 1.0f}));
    // 4.5% of the smaller side, held between 2 * s and 4 * s: at s = 1 a side of 60 gives 2.7.
    const float stroke = std::max(std::min(0.045f * std::min(w, h), 4.0f * s), 2.0f * s);
    plugin_shape_element::set_stroke_if_changed(world, e, Stroke{{c[0], c[1], c[2], 1.0f}, stroke});
  }
  core::set_bounding_box_if_changed(world, e, box);
}

}  // namespace tarvel::plugin_mind_map
