#pragma once
// The text element's JSON reading, component factory and element behaviour.

#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/element_behavior_entries.hpp"

namespace tarvel::plugin_text_element {

inline constexpr std::string_view kTextContentKey = "text-element.content";

// Reads the component JSON into the entity: TextContent, an estimated BoundingBox and the
// ZIndex. Missing or mistyped keys take their defaults; only the world can fail it.
core::ApplyResult text_content_from_json(core::World& world, core::Entity e, const nlohmann::json& json);

std::unique_ptr<core::ComponentFactory> make_text_content_factory();

// The box scaled by the vertical scale alone, or by both scales when `both_scales` is set
// (elements with PreserveNonUniformTextScale), then placed and turned about its centre.
class TextElementBehavior : public core::ElementBehavior {
 public:
  explicit TextElementBehavior(bool both_scales = false) : both_scales_(both_scales) {}

  core::Rect world_bounds(const core::Transform& wt, const core::BoundingBox& box) const override;
  bool contains_point(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box, float zoom) const override;
  bool hit_test(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box, const core::World& world,
                core::Entity e, float zoom) const override;
  core::Vec2 world_center(const core::Transform& wt, const core::BoundingBox& box) const override;
  core::OrientedFrame oriented_frame(const core::Transform& wt, const core::BoundingBox& box) const override;
  std::optional<core::OrientedFrame> selection_frame(const core::Transform& wt, const core::BoundingBox& box,
                                                     const core::World& world, core::Entity e) const override;
  std::vector<core::Entity> selection_members(core::Entity e) const override { return {e}; }

 private:
  core::Rect scaled_box(const core::Transform& wt, const core::BoundingBox& box) const;
  bool both_scales_;
};

// The normaliser of "text-element.content": integer "x", "y" and the first two items of a
// "position" array become floating-point numbers (moved by dx, dy), as for every component.
void text_element_normalize_json(nlohmann::json& value, float dx, float dy);

// The smaller of a and b when `first` is set (a NaN loses), else a when `second` is set, else b.
float text_element_pick_value(float a, float b, bool first, bool second);

// The behaviour entries of the plugin set: elements with PreserveNonUniformTextScale first,
// then every other entity with a TextContent.
std::vector<core::ElementBehaviorEntry> text_element_behavior_entries();

}  // namespace tarvel::plugin_text_element
