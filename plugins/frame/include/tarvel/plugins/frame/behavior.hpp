#pragma once
// The frame's element behaviour: always upright, a hit area that reaches a
// 40-pixel title band above the frame, the proportion lock of preset frames,
// and resizing that changes the box rather than the scale.

#include <memory>

#include "tarvel/core/element_behavior.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_frame {

// The title band above a frame, in screen pixels.
inline constexpr float kTitleBandPixels = 40.0f;

class FrameElementBehavior final : public core::ElementBehavior {
 public:
  core::Rect world_bounds(const core::Transform& wt, const core::BoundingBox& box) const override;
  bool contains_point(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box,
                      float zoom) const override;
  bool hit_test(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box, const core::World& world,
                core::Entity e, float zoom) const override;
  core::OrientedFrame oriented_frame(const core::Transform& wt, const core::BoundingBox& box) const override;
  std::optional<core::OrientedFrame> selection_frame(const core::Transform& wt, const core::BoundingBox& box,
                                                     const core::World& world, core::Entity e) const override;
  // A preset frame keeps its proportions on every handle.
  bool always_keeps_aspect_ratio(const core::World& world, core::Entity e) const override;
  bool resizes_box() const override { return true; }
  bool apply_resize(core::Rect box, std::uint8_t mode, core::World& world, core::Entity e) const override;
  void apply_size(float width, float height, std::uint8_t flag, core::World& world, core::Entity e) const override;
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t variant) const override;

  // The box's extent, each side at least 1; where the box lies does not move the frame.
  bool apply_bounds(core::Rect box, bool force, core::World& world, core::Entity e) const override;
};

std::shared_ptr<const core::ElementBehavior> frame_element_behavior();
// The frame's entry goes first, ahead of every entry registered before it.
void register_frame_behaviors(scene::PluginSet& set);

}  // namespace tarvel::plugin_frame
