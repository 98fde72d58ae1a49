/*
 * Builds an animation element's components from JSON, removes them, replaces them and writes them
 * back as JSON. Insertion holds the parsing and defaults; replacement is a removal followed by an
 * insertion, with the old transform and links carried across. Writing leaves out optional keys
 * that are at their defaults, so the defaults used for reading and for writing have to stay equal.
 * The factory class only forwards to these free functions.
 */
#include "tarvel/plugins/animation/factory.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/plugins/animation/components.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_animation {
namespace {

using nlohmann::json;

// A value of another type counts as absent: "playing": 0 gives the fallback, not false.
bool flag_or(const json& j, const char* key, bool fallback) {
  const json* v = utils::json_member(j, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// Element 0 and 1 of a "scale" array when both are finite numbers (each within the element
// scale), else (1, 1).
std::pair<float, float> read_scale(const json& j) {
  const json* s = utils::json_member(j, "scale");
  if (!s || !s->is_array() || s->size() < 2) return {1.0f, 1.0f};
  const auto sx = utils::json_f32_number((*s)[0], "scale");
  const auto sy = utils::json_f32_number((*s)[1], "scale");
  // One bad number discards both, so a scale is never half taken from the JSON.
  if (!sx || !sy) return {1.0f, 1.0f};
  return {core::bounded_scale(*sx), core::bounded_scale(*sy)};
}

// An integer clamped into i32; anything else 0.
std::int32_t read_z(const json& j) {
  const json* v = utils::json_member(j, "zIndex");
  if (!v || !v->is_number_integer()) return 0;
  // The unsigned case is handled apart because a value above the signed 64-bit maximum would turn
  // negative if read as signed. For example, 3000000000 becomes 2147483647.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u > std::uint64_t(std::numeric_limits<std::int32_t>::max()) ? std::numeric_limits<std::int32_t>::max()
                                                                         : std::int32_t(u);
  }
  const auto i = v->get<std::int64_t>();
  if (i < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (i > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return std::int32_t(i);
}

core::ApplyResult failed(const char* what, const core::WorldError& error) {
  return std::unexpected(core::ApplyError::parse_error(std::string(what) + ": " + error.debug_string()));
}

// Written as "not near" so that a NaN counts as a change too.
bool differs(float value, float fallback) { return !(std::fabs(value - fallback) <= 0.001f); }

// Both JSON writers give the same object, since the whole element is described by its one
// "animation" component.
class AnimationFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return "animation"; }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return animation_insert_from_json(world, e, j);
  }
  core::ApplyResult remove(core::World& world, core::Entity e) const override { return animation_remove(world, e); }
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    return animation_set_from_json(world, e, j);
  }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override {
    return animation_to_json(world, e);
  }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return animation_to_json(world, e);
  }
  std::optional<std::string_view> element_type() const override { return "animation"; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{"animation"};
  }
};

}  // namespace

// Components fall into two groups. The marker, type, transform and box are added only when
// missing, so existing ones win over the JSON; the animation, links and z index are overwritten
// each time.
core::ApplyResult animation_insert_from_json(core::World& world, core::Entity e, const json& j) {
  // Checked before anything is inserted, so JSON without a path leaves the entity untouched.
  auto path = utils::json_string_member(j, "filePath");
  if (!path) return std::unexpected(core::ApplyError::parse_error("Missing 'filePath' field"));
  // The box is centred on the transform's position, hence half the side: a size of 80 gives a box
  // from -40 to 40.
  const float half = core::bounded_side(utils::json_number_or(j, "size", 200.0f), 200.0f) * 0.5f;
  Animation animation;
  animation.file_path = std::move(*path);
  // A peer's speed and rate past these would only freeze or race the clock.
  constexpr float kMaxSpeed = 1000.0f, kMaxFps = 1000.0f;
  const float speed = utils::json_number_or(j, "speed", 1.0f);
  // NaN has to be caught first, because std::clamp would pass it through. Negative speeds are kept
  // down to the limit, so -5000 becomes -1000.
  animation.speed = std::isnan(speed) ? 1.0f : std::clamp(speed, -kMaxSpeed, kMaxSpeed);
  const float fps = utils::json_number_or(j, "targetFps", 60.0f);
  // The lower bound keeps the rate positive: a "targetFps" of 0 becomes 1.
  animation.target_fps = std::isnan(fps) ? 60.0f : std::clamp(fps, 1.0f, kMaxFps);
  animation.playing = flag_or(j, "playing", true);
  animation.looping = flag_or(j, "looping", true);
  if (auto r = world.insert(e, std::move(animation)); !r) return failed("Failed to insert animation", r.error());
  if (!world.has<core::ElementMarker>(e)) (void)world.insert(e, core::ElementMarker{});
  if (!world.has<core::EntityType>(e)) (void)world.insert(e, core::EntityType{"animation"});
  // With a transform already present, "x", "y", "rotation" and "scale" in the JSON are all
  // ignored. A caller that wants them applied must remove the transform first.
  if (!world.has<core::Transform>(e)) {
    core::Transform t;
    t.x = core::bounded_coordinate(utils::json_number_or(j, "x", 0.0f));
    t.y = core::bounded_coordinate(utils::json_number_or(j, "y", 0.0f));
    t.rotation = utils::json_number_or(j, "rotation", 0.0f);
    std::tie(t.scale_x, t.scale_y) = read_scale(j);
    if (auto r = world.insert(e, t); !r) return failed("Failed to insert transform", r.error());
  }
  if (!world.has<core::BoundingBox>(e)) {
    if (auto r = world.insert(e, core::BoundingBox{-half, -half, half, half}); !r)
      return failed("Failed to insert bounds", r.error());
  }
  // This resets any links the entity had, which is why replacement saves them beforehand and puts
  // them back.
  if (auto r = world.insert(e, AnimationLinks{}); !r) return failed("Failed to insert animation links", r.error());
  if (auto r = world.insert(e, core::ZIndex{read_z(j), core::kNormalLayer}); !r)
    return failed("Failed to insert zIndex", r.error());
  return {};
}

core::ApplyResult animation_remove(core::World& world, core::Entity e) {
  // World::remove records each removal as a structural change for the document mirror.
  (void)world.remove<Animation>(e);
  (void)world.remove<core::ElementMarker>(e);
  (void)world.remove<core::Transform>(e);
  (void)world.remove<core::BoundingBox>(e);
  (void)world.remove<AnimationLinks>(e);
  (void)world.remove<core::ZIndex>(e);
  return {};
}

// Replaces the element's data while keeping what the JSON does not describe. The transform and
// links are copied by value first, since the removal ends the life of the components the pointers
// refer to. The box is not saved: it is rebuilt from the new "size", and with it the element's
// extent.
core::ApplyResult animation_set_from_json(core::World& world, core::Entity e, const json& j) {
  std::optional<core::Transform> transform;
  if (const auto* t = world.get<core::Transform>(e)) transform = *t;
  std::optional<AnimationLinks> links;
  if (const auto* l = world.get<AnimationLinks>(e)) links = *l;
  if (auto r = animation_remove(world, e); !r) return r;
  if (auto r = animation_insert_from_json(world, e, j); !r) return r;
  // The insertion has just built a transform from the JSON alone, with defaults for absent keys;
  // the saved one now overwrites it.
  if (transform) {
    // The JSON carries no rotation or scale, so those stay; its position is the element's own:
    // keeping the old one would leave an undone or remote move unseen here while the board
    // document holds it.
    if (utils::json_member(j, "x")) transform->x = core::bounded_coordinate(utils::json_number_or(j, "x", transform->x));
    // Each coordinate is taken on its own. With a saved position of (5, 7) and JSON holding only
    // "x": 10, the result is (10, 7).
    if (utils::json_member(j, "y")) transform->y = core::bounded_coordinate(utils::json_number_or(j, "y", transform->y));
    if (auto r = world.insert(e, *transform); !r) return failed("Failed to restore animation transform", r.error());
  }
  if (links) {
    if (auto r = world.insert(e, *links); !r) return failed("Failed to restore animation links", r.error());
  }
  return {};
}

// Gives nothing unless the animation, transform and box are all present. "size" is the box's width
// before scaling, matching how insertion reads it, so a scaled element does not grow on a round
// trip.
std::optional<json> animation_to_json(const core::World& world, core::Entity e) {
  const auto* a = world.get<Animation>(e);
  const auto* t = world.get<core::Transform>(e);
  const auto* box = world.get<core::BoundingBox>(e);
  if (!a || !t || !box) return std::nullopt;
  json out{{"type", "animation"},
           {"filePath", a->file_path},
           {"x", utils::json_f32(t->x)},
           {"y", utils::json_f32(t->y)},
           {"size", utils::json_f32(box->max_x - box->min_x)}};
  if (!a->playing) out["playing"] = false;
  if (!a->looping) out["looping"] = false;
  // The comparison has a tolerance of 0.001, so a speed of 1.0005 is left out and reads back as
  // exactly 1.
  if (differs(a->speed, 1.0f)) out["speed"] = utils::json_f32(a->speed);
  if (differs(a->target_fps, 60.0f)) out["targetFps"] = utils::json_f32(a->target_fps);
  // A missing z index and one of 0 are both left out, and insertion turns the absent key back into
  // 0.
  if (const auto* z = world.get<core::ZIndex>(e); z && z->z != 0) out["zIndex"] = z->z;
  return out;
}

std::unique_ptr<core::ComponentFactory> make_animation_factory() { return std::make_unique<AnimationFactory>(); }

}  // namespace tarvel::plugin_animation
