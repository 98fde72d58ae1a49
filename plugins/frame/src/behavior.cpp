/*
 * Answers how a frame is hit, outlined and resized. Point tests and outlines start from
 * world_bounds. A resize runs from apply_resize through apply_bounds to apply_size, which writes
 * the sides into the Geometry and the BoundingBox and marks both changed. register_frame_behaviors
 * adds the behavior to a plugin set, paired with the predicate that picks frames.
 */
#include "tarvel/plugins/frame/behavior.hpp"

#include <cmath>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/frame/lib.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_frame {

using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;

core::Rect FrameElementBehavior::world_bounds(const core::Transform& wt, const core::BoundingBox& box) const {
  return core::mapped_rect(wt, box);
}

bool FrameElementBehavior::contains_point(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box,
                                          float zoom) const {
  const core::Rect r = world_bounds(wt, box);
  // `!(zoom > x)` also catches NaN.
  const float z = zoom > 0.0001f ? zoom : 0.0001f;
  // The title band has a fixed height on screen, so its world height shrinks as the zoom grows: at
  // zoom 2 it is kTitleBandPixels / 2. It widens the frame upwards alone, and points on an edge
  // count as inside.
  const float band = kTitleBandPixels / z;
  return p.x >= r.min_x && p.x <= r.max_x && p.y >= r.min_y - band && p.y <= r.max_y;
}

bool FrameElementBehavior::hit_test(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box,
                                    const core::World&, core::Entity, float zoom) const {
  return contains_point(p, wt, box, zoom);
}

core::OrientedFrame FrameElementBehavior::oriented_frame(const core::Transform& wt,
                                                         const core::BoundingBox& box) const {
  return core::OrientedFrame{world_bounds(wt, box), 0.0f};
}

std::optional<core::OrientedFrame> FrameElementBehavior::selection_frame(const core::Transform& wt,
                                                                         const core::BoundingBox& box,
                                                                         const core::World&, core::Entity) const {
  return oriented_frame(wt, box);
}

bool FrameElementBehavior::always_keeps_aspect_ratio(const core::World& world, core::Entity e) const {
  const Frame* f = ecs_get_frame(world, e);
  return f != nullptr && f->size_preset != FrameSizePreset::custom;
}

namespace {
// A side below 1, zero, negative or NaN becomes 1: a frame never collapses.
float clamp_side(float v) { return v > 1.0f ? v : 1.0f; }
}  // namespace

void FrameElementBehavior::apply_size(float width, float height, std::uint8_t, core::World& world,
                                      core::Entity e) const {
  const float w = clamp_side(width);
  const float h = clamp_side(height);
  if (auto* g = world.get_mut<Geometry>(e); g && (g->kind == GeometryKind::Rect || g->kind == GeometryKind::RoundedRect)) {
    g->a = w;
    g->b = h;
  }
  // The box is centred on the local origin: 300 by 200 gives -150, -100, 150, 100.
  if (auto* b = world.get_mut<core::BoundingBox>(e)) {
    *b = core::BoundingBox{-w * 0.5f, -h * 0.5f, w * 0.5f, h * 0.5f};
  }
  world.tracker().mark_changed<Geometry>(e);
  world.tracker().mark_changed<core::BoundingBox>(e);
}

bool FrameElementBehavior::apply_bounds(core::Rect box, bool, core::World& world, core::Entity e) const {
  // Just the extent of the box is used; its position is dropped and the Transform is not written.
  // A flipped box has negative sides, which end up as 1.
  apply_size(box.max_x - box.min_x, box.max_y - box.min_y, 0, world, e);
  return true;
}

bool FrameElementBehavior::apply_resize(core::Rect box, std::uint8_t, core::World& world, core::Entity e) const {
  return apply_bounds(box, false, world, e);
}

std::optional<std::vector<std::string_view>> FrameElementBehavior::component_keys(std::uint32_t) const {
  return std::vector<std::string_view>{"frame"};
}

std::shared_ptr<const core::ElementBehavior> frame_element_behavior() {
  return std::make_shared<const FrameElementBehavior>();
}

void register_frame_behaviors(scene::PluginSet& set) {
  // A frame also carries a shape's Geometry and a line's PolylineGeometry, so its entry goes to
  // the front, where a search in list order meets it before entries registered earlier.
  set.element_behaviors.insert(set.element_behaviors.begin(),
                               core::ElementBehaviorEntry{&is_frame_entity, frame_element_behavior()});
}

}  // namespace tarvel::plugin_frame
