/*
 * Decides where an animation element can be hit and what frame its selection shows, using the
 * aspect of the animation rather than the element's box. Sizes recorded per file path go into one
 * process-wide registry; hit testing and the selection frame both fit that size into the box
 * through the same helper, so they agree. Until a usable size is recorded, both fall back to the
 * box itself.
 */
#include "tarvel/plugins/animation/behavior.hpp"

#include <cmath>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "tarvel/core/element_behavior.hpp"

namespace tarvel::plugin_animation {
namespace {

// The lock guards the map: lookups share it, recording takes it exclusively.
struct SizeRegistry {
  std::shared_mutex lock;
  std::unordered_map<std::string, std::pair<float, float>> sizes;
};

SizeRegistry& animation_sizes() {
  static SizeRegistry registry;
  return registry;
}

struct HalfExtent {
  float w = 0, h = 0;
};

// The half extents of the animation's own rectangle fitted into the element's box, keeping its
// aspect; none before its size is known.
std::optional<HalfExtent> fitted(const core::Transform& t, const core::BoundingBox& box, const core::World& world,
                                 core::Entity e) {
  const Animation* a = get_animation_component(world, e);
  if (!a) return std::nullopt;
  const auto size = lookup_intrinsic_size(a->file_path);
  if (!size) return std::nullopt;
  const float w = (box.max_x - box.min_x) * t.scale_x;
  const float h = (box.max_y - box.min_y) * t.scale_y;
  // The tighter side decides. A 200 × 200 box with a 400 × 200 animation has w / h = 1 against an
  // aspect of 2, so the width binds and the half extents are 100 and 50. A 200 × 100 box with a
  // square animation is bound by height and gives 50 and 50.
  const float aspect = size->first / size->second;
  if (w / h > aspect) return HalfExtent{aspect * h / 2.0f, h / 2.0f};
  return HalfExtent{w / 2.0f, w / aspect / 2.0f};
}

class AnimationBehavior final : public core::ElementBehavior {
 public:
  bool hit_test(core::Vec2 p, const core::Transform& t, const core::BoundingBox& box, const core::World& world,
                core::Entity e, float) const override {
    return animation_hit_test(p, t, box, world, e);
  }
  std::optional<core::OrientedFrame> selection_frame(const core::Transform& t, const core::BoundingBox& box,
                                                     const core::World& world, core::Entity e) const override {
    return animation_selection_frame(t, box, world, e);
  }
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    return std::vector<std::string_view>{"animation"};
  }
};

const std::shared_ptr<const AnimationBehavior>& shared_behavior() {
  static const auto behavior = std::make_shared<const AnimationBehavior>();
  return behavior;
}

}  // namespace

bool has_animation(const core::World& world, core::Entity e) { return world.alive(e) && world.has<Animation>(e); }

const Animation* get_animation_component(const core::World& world, core::Entity e) {
  if (!world.alive(e)) return nullptr;
  return world.get<Animation>(e);
}

// Returns a copy made under the shared lock, so the result stays valid when another thread records
// a new size afterwards.
std::optional<std::pair<float, float>> lookup_intrinsic_size(std::string_view file_path) {
  SizeRegistry& registry = animation_sizes();
  std::shared_lock read(registry.lock);
  if (registry.sizes.empty()) return std::nullopt;
  const auto it = registry.sizes.find(std::string(file_path));
  if (it == registry.sizes.end()) return std::nullopt;
  const auto [w, h] = it->second;
  // An aspect of 0, infinity or NaN would shrink the element to nothing or poison its frame.
  if (!(std::isfinite(w) && std::isfinite(h) && w > 0.0f && h > 0.0f)) return std::nullopt;
  return it->second;
}

// A later size for the same path replaces the earlier one. Values are stored unchecked; the lookup
// filters out the unusable ones.
void record_intrinsic_size(std::string file_path, float width, float height) {
  SizeRegistry& registry = animation_sizes();
  std::unique_lock write(registry.lock);
  registry.sizes.insert_or_assign(std::move(file_path), std::pair{width, height});
}

bool animation_hit_test(core::Vec2 p, const core::Transform& t, const core::BoundingBox& box,
                        const core::World& world, core::Entity e) {
  const auto half = fitted(t, box, world, e);
  if (!half) return shared_behavior()->core::ElementBehavior::contains_point(p, t, box, 1.0f);
  const float dx = p.x - t.x, dy = p.y - t.y;
  const float c = std::cos(t.rotation), s = std::sin(t.rotation);
  // Turns the offset back by the element's rotation, so the test runs against an upright
  // rectangle. At a quarter turn (c = 0, s = 1) the offset (0, 10) becomes (10, 0).
  const float lx = dx * c + dy * s;
  const float ly = -dx * s + dy * c;
  return std::fabs(lx) <= half->w && std::fabs(ly) <= half->h;
}

core::OrientedFrame animation_selection_frame(const core::Transform& t, const core::BoundingBox& box,
                                              const core::World& world, core::Entity e) {
  const auto half = fitted(t, box, world, e);
  if (!half) return core::OrientedFrame{core::mapped_rect(t, box), t.rotation};
  // The rectangle is given unrotated around the transform's position, with the rotation passed
  // beside it.
  return core::OrientedFrame{core::Rect{t.x - half->w, t.y - half->h, t.x + half->w, t.y + half->h}, t.rotation};
}

core::ElementBehaviorEntry animation_behavior_entry() {
  return core::ElementBehaviorEntry{&has_animation, shared_behavior()};
}

}  // namespace tarvel::plugin_animation
