#include "tarvel/plugins/shape/behavior.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/geometry.hpp"
#include "tarvel/plugins/shape/geometry_ops.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_shape {

namespace {

using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;

class ShapeBehavior final : public core::ElementBehavior {
 public:
  // A Circle resized into a non-square box keeps that box, but draws only the
  // circle: it is hit by the circle's own square, not by the wider box.
  bool hit_test(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box, const core::World& world,
                core::Entity e, float zoom) const override {
    if (const auto* g = world.get<Geometry>(e); g && g->kind == GeometryKind::Circle) {
      const float cx = (box.min_x + box.max_x) / 2.0f, cy = (box.min_y + box.max_y) / 2.0f;
      const core::BoundingBox drawn{cx - g->a, cy - g->a, cx + g->a, cy + g->a};
      return contains_point(p, wt, drawn, zoom);
    }
    return contains_point(p, wt, box, zoom);
  }
  std::optional<core::OrientedFrame> selection_frame(const core::Transform& wt, const core::BoundingBox& box,
                                                     const core::World& world, core::Entity e) const override {
    return shape_selection_frame(wt, box, world, e);
  }
  bool resizes_box() const override { return true; }
  bool resizes_box_for(std::uint8_t) const override { return true; }
  void apply_size(float width, float height, std::uint8_t, core::World& world, core::Entity e) const override {
    (void)shape_apply_size(world, e, width, height);
  }
  void apply_resized_box(core::Rect box, std::uint8_t, core::World& world, core::Entity e) const override {
    (void)shape_apply_size(world, e, std::max(box.max_x - box.min_x, 1.0f), std::max(box.max_y - box.min_y, 1.0f));
  }
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    return std::vector<std::string_view>{"shape"};
  }
};

}  // namespace

bool shape_inline_text_matcher(const core::World& world, core::Entity e) {
  return !world.has<core::SuppressInlineText>(e) && world.has<plugin_text::TextBoxContent>(e) && world.has<Geometry>(e);
}

bool shape_suppressed_text_matcher(const core::World& world, core::Entity e) {
  return world.has<Geometry>(e) && world.has<core::SuppressInlineText>(e);
}

core::OrientedFrame shape_selection_frame(const core::Transform& wt, const core::BoundingBox& box,
                                          const core::World& world, core::Entity e) {
  core::Rect local{box.min_x, box.min_y, box.max_x, box.max_y};
  if (const auto* g = world.get<Geometry>(e)) {
    const auto b = plugin_shape_element::shape_geometry_bounds(*g);
    local = {b[0], b[1], b[2], b[3]};
  }
  return core::OrientedFrame{core::bounds_scale_translate(local, wt.x, wt.y, wt.scale_x, wt.scale_y), wt.rotation};
}

void register_shape_behaviors(scene::PluginSet& set) {
  // One behaviour serves both entries until inline text editing arrives.
  auto behavior = std::make_shared<const ShapeBehavior>();
  auto& list = set.element_behaviors;
  list.insert(list.begin(), core::ElementBehaviorEntry{&shape_suppressed_text_matcher, behavior});
  list.insert(list.begin(), core::ElementBehaviorEntry{&shape_inline_text_matcher, behavior});
}

}  // namespace tarvel::plugin_shape
