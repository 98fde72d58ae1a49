/*
 * Gives file cards their geometry for picking, selection and resizing. The bounds, point tests,
 * centre and frames go through card_world_rect, which takes the card's extent with badge and
 * captions, scales it and moves it to the transform's position. Rotation plays no part in it.
 * file_behavior_entry pairs this behaviour with the check that tells which entities it serves.
 */
#include "tarvel/plugins/file/behavior.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/plugins/file/components.hpp"
#include "tarvel/plugins/file/factory.hpp"

namespace tarvel::plugin_file {
namespace {

class FileBehavior final : public core::ElementBehavior {
 public:
  core::Rect world_bounds(const core::Transform& t, const core::BoundingBox& box) const override {
    return card_world_rect(t, box);
  }
  bool contains_point(core::Vec2 p, const core::Transform& t, const core::BoundingBox& box, float) const override {
    const core::Rect r = card_world_rect(t, box);
    return r.min_x <= p.x && p.x <= r.max_x && r.min_y <= p.y && p.y <= r.max_y;
  }
  bool hit_test(core::Vec2 p, const core::Transform& t, const core::BoundingBox& box, const core::World&, core::Entity,
                float zoom) const override {
    return contains_point(p, t, box, zoom);
  }
  core::Vec2 world_center(const core::Transform& t, const core::BoundingBox& box) const override {
    // This is the centre of the full extent, not the transform's position: the captions hang
    // below, so a 122 by 142 box at scale 1 has its centre about 36 units further along y.
    const core::Rect r = card_world_rect(t, box);
    return {(r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2};
  }
  core::OrientedFrame oriented_frame(const core::Transform& t, const core::BoundingBox& box) const override {
    return {card_world_rect(t, box), 0.0f};
  }
  std::optional<core::OrientedFrame> selection_frame(const core::Transform& t, const core::BoundingBox& box,
                                                     const core::World&, core::Entity) const override {
    return core::OrientedFrame{card_world_rect(t, box), 0.0f};
  }
  std::pair<float, float> adjust_resize_scale(float sx, float sy, bool corner, bool left_right_edge) const override {
    if (corner) {
      // A NaN factor gives way to the other one, since std::min can pass a NaN on; with 1.5 and
      // 1.2 both axes get 1.2.
      const float m = std::isnan(sx) ? sy : std::isnan(sy) ? sx : std::min(sx, sy);
      return {m, m};
    }
    if (left_right_edge) return {sx, sx};
    return {sy, sy};
  }
  std::uint8_t handle_mode() const override { return 1; }  // corners only
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    return std::vector<std::string_view>{kFileKey};
  }
};

}  // namespace

core::Rect card_world_rect(const core::Transform& t, const core::BoundingBox& box) {
  const core::Rect local = card_extent(box);
  // A negative scale swaps the two edges, hence the min and max in the result.
  const float l = local.min_x * t.scale_x, r = local.max_x * t.scale_x;
  const float top = local.min_y * t.scale_y, b = local.max_y * t.scale_y;
  return {std::min(l, r) + t.x, std::min(top, b) + t.y, std::max(l, r) + t.x, std::max(top, b) + t.y};
}

core::ElementBehaviorEntry file_behavior_entry() {
  return core::ElementBehaviorEntry{&is_file_card, std::make_shared<const FileBehavior>()};
}

}  // namespace tarvel::plugin_file
