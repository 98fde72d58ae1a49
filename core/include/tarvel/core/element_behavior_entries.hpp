#pragma once
// The ordered (matcher, behaviour) list of a plugin set, its lookups, and the
// element entry points. For an entity no kind claims they give the shared
// defaults' answer, except the geometry ones (bounds, centre, frame, hit,
// handle), which answer none or false, as they do without a Transform or
// BoundingBox.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/element_behavior.hpp"

namespace tarvel::core {

class ComponentRegistry;

struct ElementBehaviorEntry {
  std::function<bool(const World&, Entity)> matcher;
  std::shared_ptr<const ElementBehavior> behavior;
};

using ElementBehaviors = std::span<const ElementBehaviorEntry>;

// The behaviour of the first entry whose matcher accepts the entity.
const ElementBehavior* find_element_behavior(ElementBehaviors entries, const World& world, Entity e);
std::shared_ptr<const ElementBehavior> find_element_behavior_arc(ElementBehaviors entries, const World& world,
                                                                 Entity e);

// The entity's Transform composed through its Parent chain. A chain that loops
// back is cut where it meets itself.
std::optional<Transform> world_transform(const World& world, Entity e);

std::optional<Rect> element_world_bounds(ElementBehaviors b, const World& world, Entity e);
bool element_hit_test(ElementBehaviors b, const World& world, Entity e, float x, float y, float zoom);
// The hit test of every entity with a BoundingBox and a Transform at one
// point, for a pick over the board: `hit` gets each entity element_hit_test
// accepts, in the order of that query. The query hands over the box and the
// transform that element_hit_test looks up entity by entity.
void element_hits_at(ElementBehaviors b, const World& world, float x, float y, float zoom,
                     const std::function<void(Entity)>& hit);
std::optional<HandleHit> element_handle_at_point(ElementBehaviors b, const World& world, Entity e, float x,
                                                     float y, float zoom);
Vec2 element_adjust_point(ElementBehaviors b, const World& world, Entity e, std::uint32_t handle_id, Vec2 p,
                          ToolState& state, float zoom);
void element_clear_transient_state(ElementBehaviors b, const World& world, Entity e, ToolState& state);
bool selection_has_element_state(ElementBehaviors b, const World& world, std::span<const Entity> entities,
                                 const ToolState& state);
bool element_is_selectable(ElementBehaviors b, const World& world, Entity e);
std::optional<Entity> element_owner_entity(ElementBehaviors b, const World& world, Entity e);
bool element_is_draggable(ElementBehaviors b, const World& world, Entity e);
bool element_joins_frame_cache(ElementBehaviors b, const World& world, Entity e);
std::optional<Vec2> element_world_center(ElementBehaviors b, const World& world, Entity e);
std::optional<OrientedFrame> element_selection_frame(ElementBehaviors b, const World& world, Entity e);
// With a transform supplied by the caller (a drag preview) in place of the world transform.
std::optional<OrientedFrame> element_selection_frame_with(ElementBehaviors b, const World& world, Entity e,
                                                          const Transform& t);
bool element_is_connector(ElementBehaviors b, const World& world, Entity e);
bool element_counter_transforms_children(ElementBehaviors b, const World& world, Entity e);
// The handle mode of the entity's selection frame: 0 all eight handles, 1
// corners only, 2 edge midpoints only, 3 none; 0 when no kind matches.
std::uint8_t element_handle_mode(ElementBehaviors b, const World& world, Entity e);
bool element_uses_preview_geometry(ElementBehaviors b, const World& world, Entity e);
bool element_keeps_aspect_ratio(ElementBehaviors b, const World& world, Entity e);
bool element_resizes_box(ElementBehaviors b, const World& world, Entity e);
bool element_resizes_box_for(ElementBehaviors b, const World& world, Entity e, std::uint8_t mode);
void element_apply_size(ElementBehaviors b, World& world, Entity e, float width, float height);
std::vector<std::string_view> element_component_keys(ElementBehaviors b, const World& world, Entity e,
                                                     std::uint32_t variant);
std::optional<std::string_view> element_text_owner_key(ElementBehaviors b, const World& world, Entity e);
bool element_has_text(ElementBehaviors b, const World& world, Entity e);
void element_begin_text_edit(ElementBehaviors b, World& world, Entity e, std::optional<Vec2> pointer);
void element_text_pointer(ElementBehaviors b, World& world, Entity e, Vec2 local_point,
                          const ToolInputEvent& event);
void element_end_text_edit(ElementBehaviors b, World& world, Entity e);
bool element_text_key(ElementBehaviors b, World& world, Entity e, std::string_view key, std::string_view text,
                      const KeyModifiers& modifiers);
std::optional<Entity> element_text_input(ElementBehaviors b, World& world, Entity e, std::string_view code);
bool element_insert_text(ElementBehaviors b, World& world, Entity e, std::optional<std::string> text);
std::optional<TextEditSnapshot> element_text_edit_state(ElementBehaviors b, World& world, Entity e);
void element_text_drag_start(ElementBehaviors b, World& world, Entity e, float x, float y);
std::vector<std::pair<Entity, Transform>> element_anchor_points(ElementBehaviors b, const World& world, Entity e,
                                                                std::uint32_t handle_id, Vec2 point);

// (component key, component JSON) pairs of the keys the entity's behaviour names,
// keys folded into their owner component and repeats skipped.
std::vector<std::pair<std::string, nlohmann::json>> element_component_snapshot(ElementBehaviors b,
                                                                               const ComponentRegistry* registry,
                                                                               const World& world, Entity e);

// Lazy step: the next entity of the list that may be dragged (also every entity
// no matcher accepts).
class NextDraggableEntity {
 public:
  NextDraggableEntity(ElementBehaviors b, const World& world, std::span<const Entity> entities)
      : behaviors_(b), world_(world), entities_(entities) {}
  std::optional<Entity> next();

 private:
  ElementBehaviors behaviors_;
  const World& world_;
  std::span<const Entity> entities_;
  std::size_t at_ = 0;
};

// Lazy step: the next entity, other than the target, whose owner is the target.
class NextEntityOwnedBy {
 public:
  NextEntityOwnedBy(ElementBehaviors b, const World& world, std::span<const Entity> entities, Entity target)
      : behaviors_(b), world_(world), entities_(entities), target_(target) {}
  std::optional<Entity> next();

 private:
  ElementBehaviors behaviors_;
  const World& world_;
  std::span<const Entity> entities_;
  Entity target_;
  std::size_t at_ = 0;
};

}  // namespace tarvel::core
