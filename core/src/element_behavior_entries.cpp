/*
 * Routes questions and commands about an entity to the behaviour of its element kind, found by
 * running the matchers in order. Geometric queries first gather behaviour, world transform and
 * box, and give no result when one of these is missing. Most other queries fall back to a shared
 * default behaviour for unclaimed entities. Calls that may change the world hold a counted
 * reference to the behaviour while it runs. The two iterators at the end filter entity lists
 * through the same wrappers.
 */
#include "tarvel/core/element_behavior_entries.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_transform.hpp"

namespace tarvel::core {

// The first matching entry wins, so specific matchers have to stand before general ones. An entry
// with an empty matcher is skipped, since calling it would throw. The returned pointer is not
// counted: it is valid only while something else keeps the behaviour alive.
const ElementBehavior* find_element_behavior(ElementBehaviors entries, const World& world, Entity e) {
  for (const auto& entry : entries) {
    if (entry.matcher && entry.matcher(world, e)) return entry.behavior.get();
  }
  return nullptr;
}

// Same search as find_element_behavior, but the caller shares ownership. Keep the two loops alike,
// or reads and edits could reach different behaviours for one entity.
std::shared_ptr<const ElementBehavior> find_element_behavior_arc(ElementBehaviors entries, const World& world,
                                                                 Entity e) {
  for (const auto& entry : entries) {
    if (entry.matcher && entry.matcher(world, e)) return entry.behavior;
  }
  return nullptr;
}

// Looks up each transform through the callback, which reports an entity without a Transform as no
// value instead of failing.
std::optional<Transform> world_transform(const World& world, Entity e) {
  return compose_world_transform(world, e, [&](Entity x) -> std::optional<Transform> {
    const auto* t = world.get<Transform>(x);
    return t ? std::optional<Transform>(*t) : std::nullopt;
  }, /*missing_parent_is_none=*/false);
}

namespace {

// The box and transform are copies, while the behaviour is borrowed from the entries, so don't
// keep a Geometry beyond the call that made it.
struct Geometry {
  const ElementBehavior* behavior;
  Transform wt;
  BoundingBox box;
};

// Gathers what the geometric wrappers need. The behaviour, BoundingBox and Transform are all
// required; without one of them the entity has no geometry, and the wrappers answer with no value
// or false.
std::optional<Geometry> geometry(ElementBehaviors b, const World& world, Entity e) {
  const auto* behavior = find_element_behavior(b, world, e);
  if (!behavior) return std::nullopt;
  const auto* box = world.get<BoundingBox>(e);
  if (!box) return std::nullopt;
  const auto* local = world.get<Transform>(e);
  if (!local) return std::nullopt;
  // Most elements have no parent: their world transform is their own, without the chain walk.
  if (!world.has<Parent>(e)) return Geometry{behavior, *local, *box};
  // With a parent, the local transform would put the element in the wrong place, so a chain that
  // gives no transform ends the lookup rather than falling back to the local one.
  auto wt = world_transform(world, e);
  if (!wt) return std::nullopt;
  return Geometry{behavior, *wt, *box};
}

// What a kind that provides nothing answers: the answer for entities no kind claims.
const ElementBehavior& default_behavior() {
  // Built on first use and shared by all callers; this works because it is const and the base
  // methods keep no state of their own.
  static const ElementBehavior shared;
  return shared;
}

// For calls that need no geometry. Unlike geometry(), it returns a usable behaviour for any
// entity, so callers have no null case to handle.
const ElementBehavior& behavior_or_default(ElementBehaviors b, const World& world, Entity e) {
  const auto* behavior = find_element_behavior(b, world, e);
  return behavior ? *behavior : default_behavior();
}

// A counted reference to the entity's behaviour, or the shared defaults.
class Held {
 public:
  // The search runs once, here. If the call then changes the entity so that another matcher would
  // claim it, this object still refers to the behaviour it started with.
  Held(ElementBehaviors b, const World& world, Entity e) : held_(find_element_behavior_arc(b, world, e)) {}
  // The returned reference is tied to this object, so the Held has to outlive its use; that is why
  // the wrappers name it as a local.
  const ElementBehavior& behavior() const { return held_ ? *held_ : default_behavior(); }

 private:
  std::shared_ptr<const ElementBehavior> held_;
};

}  // namespace

// An element no kind claims has no bounds at all, even if it carries a box and a transform.
std::optional<Rect> element_world_bounds(ElementBehaviors b, const World& world, Entity e) {
  auto g = geometry(b, world, e);
  if (!g) return std::nullopt;
  return g->behavior->world_bounds(g->wt, g->box);
}

bool element_hit_test(ElementBehaviors b, const World& world, Entity e, float x, float y, float zoom) {
  auto g = geometry(b, world, e);
  return g && g->behavior->hit_test(Vec2{x, y}, g->wt, g->box, world, e, zoom);
}

// Tests all entities that have both a box and a transform. The view already supplies these two, so
// this repeats the rest of geometry() without looking them up again. Hits are reported in the
// view's order, not sorted by stacking, and the callback runs while the view is still being
// walked.
void element_hits_at(ElementBehaviors b, const World& world, float x, float y, float zoom,
                     const std::function<void(Entity)>& hit) {
  world.view<BoundingBox, Transform>().each([&](Entity e, const BoundingBox& box, const Transform& local) {
    const auto* behavior = find_element_behavior(b, world, e);
    if (!behavior) return;
    // Stays empty for an entity without a parent, and the local transform is then used directly. A
    // parented entity whose chain gives no transform is skipped, as in geometry().
    std::optional<Transform> chained;
    if (world.has<Parent>(e) && !(chained = world_transform(world, e))) return;
    if (behavior->hit_test(Vec2{x, y}, chained ? *chained : local, box, world, e, zoom)) hit(e);
  });
}

std::optional<HandleHit> element_handle_at_point(ElementBehaviors b, const World& world, Entity e, float x,
                                                     float y, float zoom) {
  auto g = geometry(b, world, e);
  if (!g) return std::nullopt;
  return g->behavior->handle_at_point(Vec2{x, y}, g->wt, g->box, world, e, zoom);
}

Vec2 element_adjust_point(ElementBehaviors b, const World& world, Entity e, std::uint32_t handle_id, Vec2 p,
                          ToolState& state, float zoom) {
  return behavior_or_default(b, world, e).adjust_point(world, e, handle_id, p, state, zoom);
}

void element_clear_transient_state(ElementBehaviors b, const World& world, Entity e, ToolState& state) {
  behavior_or_default(b, world, e).clear_transient_state(state);
}

// True as soon as one entity's behaviour reports state; an empty selection gives false. Unclaimed
// entities ask the default behaviour, which reports none.
bool selection_has_element_state(ElementBehaviors b, const World& world, std::span<const Entity> entities,
                                 const ToolState& state) {
  return std::ranges::any_of(
      entities, [&](Entity e) { return behavior_or_default(b, world, e).has_transient_state(state); });
}

// Two routes lead to true without a kind saying so: the default behaviour's answer for unclaimed
// entities, and value_or for a kind that gives no answer.
bool element_is_selectable(ElementBehaviors b, const World& world, Entity e) {
  return behavior_or_default(b, world, e).is_selectable(world, e).value_or(true);
}

std::optional<Entity> element_owner_entity(ElementBehaviors b, const World& world, Entity e) {
  return behavior_or_default(b, world, e).owner_entity(world, e);
}

bool element_joins_frame_cache(ElementBehaviors b, const World& world, Entity e) {
  return behavior_or_default(b, world, e).joins_frame_cache(world, e);
}

bool element_is_draggable(ElementBehaviors b, const World& world, Entity e) {
  return behavior_or_default(b, world, e).is_draggable(world, e).value_or(true);
}

std::optional<Vec2> element_world_center(ElementBehaviors b, const World& world, Entity e) {
  auto g = geometry(b, world, e);
  if (!g) return std::nullopt;
  return g->behavior->world_center(g->wt, g->box);
}

std::optional<OrientedFrame> element_selection_frame(ElementBehaviors b, const World& world, Entity e) {
  auto g = geometry(b, world, e);
  if (!g) return std::nullopt;
  return g->behavior->selection_frame(g->wt, g->box, world, e);
}

// Computes the frame for a transform the caller supplies. It is used as the world transform: the
// entity's own Transform is neither read nor required, and no parent chain is applied.
std::optional<OrientedFrame> element_selection_frame_with(ElementBehaviors b, const World& world, Entity e,
                                                          const Transform& t) {
  const auto* behavior = find_element_behavior(b, world, e);
  const auto* box = world.get<BoundingBox>(e);
  if (!behavior || !box) return std::nullopt;
  return behavior->selection_frame(t, *box, world, e);
}

// Generates wrappers for flags that depend on the kind alone: op receives neither the world nor
// the entity. A flag that needs either has to be written out as its own function.
#define TARVEL_FLAG_WRAPPER(name, op)                                   \
  bool name(ElementBehaviors b, const World& world, Entity e) { return behavior_or_default(b, world, e).op(); }
TARVEL_FLAG_WRAPPER(element_is_connector, is_connector)
TARVEL_FLAG_WRAPPER(element_uses_preview_geometry, uses_preview_geometry)
TARVEL_FLAG_WRAPPER(element_keeps_aspect_ratio, keeps_aspect_ratio)
TARVEL_FLAG_WRAPPER(element_resizes_box, resizes_box)
TARVEL_FLAG_WRAPPER(element_has_text, has_text)
TARVEL_FLAG_WRAPPER(element_counter_transforms_children, counter_transforms_children)
#undef TARVEL_FLAG_WRAPPER

bool element_resizes_box_for(ElementBehaviors b, const World& world, Entity e, std::uint8_t mode) {
  return behavior_or_default(b, world, e).resizes_box_for(mode);
}

std::uint8_t element_handle_mode(ElementBehaviors b, const World& world, Entity e) {
  return behavior_or_default(b, world, e).handle_mode();
}

// The wrappers below let the behaviour change the world it was found in, so
// they hold their own reference to it for the call.

void element_apply_size(ElementBehaviors b, World& world, Entity e, float width, float height) {
  // The edit may replace or drop the entries, and the local reference keeps the behaviour from
  // being destroyed in the middle of its own method.
  Held h(b, world, e);
  h.behavior().apply_size(width, height, 1, world, e);
}

std::vector<std::string_view> element_component_keys(ElementBehaviors b, const World& world, Entity e,
                                                     std::uint32_t variant) {
  // Turns the behaviour's "no answer" into an empty list, so callers of this wrapper can't tell
  // the two apart.
  return behavior_or_default(b, world, e).component_keys(variant).value_or(std::vector<std::string_view>{});
}

std::optional<std::string_view> element_text_owner_key(ElementBehaviors b, const World& world, Entity e) {
  return behavior_or_default(b, world, e).text_owner_key();
}

void element_begin_text_edit(ElementBehaviors b, World& world, Entity e, std::optional<Vec2> pointer) {
  Held h(b, world, e);
  h.behavior().begin_text_edit(world, e, pointer);
}

void element_text_pointer(ElementBehaviors b, World& world, Entity e, Vec2 local_point,
                          const ToolInputEvent& event) {
  Held h(b, world, e);
  h.behavior().text_pointer(world, e, local_point, event);
}

void element_end_text_edit(ElementBehaviors b, World& world, Entity e) {
  Held h(b, world, e);
  h.behavior().end_text_edit(world, e);
}

bool element_text_key(ElementBehaviors b, World& world, Entity e, std::string_view key, std::string_view text,
                      const KeyModifiers& modifiers) {
  Held h(b, world, e);
  return h.behavior().text_key(world, e, key, text, modifiers);
}

std::optional<Entity> element_text_input(ElementBehaviors b, World& world, Entity e, std::string_view code) {
  Held h(b, world, e);
  return h.behavior().text_input(world, e, code);
}

bool element_insert_text(ElementBehaviors b, World& world, Entity e, std::optional<std::string> text) {
  Held h(b, world, e);
  return h.behavior().insert_text(world, e, std::move(text));
}

// Takes a mutable world and holds the behaviour although it looks like a query, because the method
// it calls may change the world.
std::optional<TextEditSnapshot> element_text_edit_state(ElementBehaviors b, World& world, Entity e) {
  Held h(b, world, e);
  return h.behavior().text_edit_state(world, e);
}

void element_text_drag_start(ElementBehaviors b, World& world, Entity e, float x, float y) {
  Held h(b, world, e);
  h.behavior().text_drag_start(world, e, x, y);
}

std::vector<std::pair<Entity, Transform>> element_anchor_points(ElementBehaviors b, const World& world, Entity e,
                                                                std::uint32_t handle_id, Vec2 point) {
  return behavior_or_default(b, world, e).anchor_points(world, e, handle_id, point);
}

// Collects the JSON of the components the behaviour lists, in the order it lists them. Unlike most
// wrappers it doesn't use the default behaviour: an unclaimed entity or a null registry gives an
// empty list.
std::vector<std::pair<std::string, nlohmann::json>> element_component_snapshot(ElementBehaviors b,
                                                                               const ComponentRegistry* registry,
                                                                               const World& world, Entity e) {
  std::vector<std::pair<std::string, nlohmann::json>> out;
  const auto* behavior = find_element_behavior(b, world, e);
  if (!behavior || !registry) return out;

  // Stays null when the entity has no EntityType, when its type has no registered component, or
  // when the lookup finds no factory. The keys are then used as the behaviour gives them.
  const ComponentFactory* primary = nullptr;
  if (const auto* type = world.get<EntityType>(e)) {
    if (auto key = registry->element_type_component(type->name)) primary = registry->lookup(*key);
  }
  std::vector<std::string> seen;
  for (std::string_view raw : behavior->snapshot_component_keys()) {
    // The factory may translate a key, so two different raw keys can end up as the same one.
    // Duplicates are therefore checked after the translation, not before.
    std::string key = primary ? primary->owner_component_key(raw) : std::string(raw);
    if (std::ranges::find(seen, key) != seen.end()) continue;
    seen.push_back(key);
    // A key that yields no JSON is left out instead of being stored as null.
    if (auto json = component_json_by_key(*registry, world, e, key)) out.emplace_back(key, std::move(*json));
  }
  return out;
}

// Each call resumes where the last one stopped. The index moves on before the test, so an entity
// is examined once and a finished iterator keeps returning no value.
std::optional<Entity> NextDraggableEntity::next() {
  while (at_ < entities_.size()) {
    const Entity e = entities_[at_++];
    if (element_is_draggable(behaviors_, world_, e)) return e;
  }
  return std::nullopt;
}

std::optional<Entity> NextEntityOwnedBy::next() {
  while (at_ < entities_.size()) {
    const Entity e = entities_[at_++];
    // The target is never reported as owned by itself, even if its behaviour names it as its own
    // owner.
    if (e == target_) continue;
    if (element_owner_entity(behaviors_, world_, e) == target_) return e;
  }
  return std::nullopt;
}

}  // namespace tarvel::core
