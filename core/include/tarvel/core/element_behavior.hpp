#pragma once
// How one element kind answers the questions tools and the canvas host ask of
// every element: bounds, hits, handles, selection, resizing and inline text.
// Every operation has the default of a kind that does not provide it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/text_edit_snapshot.hpp"
#include "tarvel/core/tools/input.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

class World;
class ToolState;
using ecs::Entity;

// An element's frame: a rectangle turned by a rotation about its centre.
struct OrientedFrame {
  Rect rect;
  float rotation = 0.0f;
  friend bool operator==(const OrientedFrame&, const OrientedFrame&) = default;
};

// A handle of an element under the pointer: where it sits (world units), its
// id and flags. The element kind gives the id meaning.
struct HandleHit {
  float x = 0.0f;
  float y = 0.0f;
  std::uint32_t id = 0;
  std::uint32_t flags = 0;
  friend bool operator==(const HandleHit&, const HandleHit&) = default;
};
// The handle can be used while its element is not selected.
inline constexpr std::uint32_t kHandleUsableUnselected = 8;

// Which sides a resize drags: a left or right edge, a top or bottom edge, a corner.
inline constexpr std::uint8_t kResizeLeftRight = 0;
inline constexpr std::uint8_t kResizeTopBottom = 1;
inline constexpr std::uint8_t kResizeCorner = 2;

// The BoundingBox scaled by the transform and moved by its position, not rotated.
Rect mapped_rect(const Transform& t, const BoundingBox& box);

class ElementBehavior {
 public:
  virtual ~ElementBehavior() = default;

  // Geometry.
  virtual Rect world_bounds(const Transform& wt, const BoundingBox& box) const;
  virtual bool contains_point(Vec2 p, const Transform& wt, const BoundingBox& box, float zoom) const;
  virtual bool hit_test(Vec2 p, const Transform& wt, const BoundingBox& box, const World& world, Entity e,
                        float zoom) const;
  virtual std::optional<HandleHit> handle_at_point(Vec2 p, const Transform& wt, const BoundingBox& box,
                                                   const World& world, Entity e, float zoom) const;
  virtual bool captures_pointer() const { return false; }
  // Where a dragged handle goes for a pointer at `p` (the connector snaps it).
  virtual Vec2 adjust_point(const World& world, Entity e, std::uint32_t handle_id, Vec2 p, ToolState& state,
                            float zoom) const;
  virtual void clear_transient_state(ToolState& state) const;
  virtual bool has_transient_state(const ToolState& state) const;
  virtual std::optional<Entity> owner_entity(const World& world, Entity e) const;
  // The owner's owned entities whose box centre lies in `rect` widened by 0.5.
  virtual std::optional<std::vector<Entity>> owned_in_rect(const World& world, Entity owner, Rect rect) const;
  virtual std::vector<Entity> toolbar_entities() const { return {}; }
  virtual std::vector<Entity> selection_members(Entity e) const { return {e}; }
  virtual std::optional<bool> is_selectable(const World& world, Entity e) const;
  // Whether the select tool's frame cache of a drag may hold the element.
  virtual bool joins_frame_cache(const World& world, Entity e) const;
  virtual std::optional<bool> is_draggable(const World& world, Entity e) const;
  virtual Vec2 world_center(const Transform& wt, const BoundingBox& box) const;
  virtual OrientedFrame oriented_frame(const Transform& wt, const BoundingBox& box) const;
  // The frame the selection shows; a kind may answer its own rotation (0 for
  // one that is always drawn upright), or none.
  virtual std::optional<OrientedFrame> selection_frame(const Transform& wt, const BoundingBox& box,
                                                       const World& world, Entity e) const;
  virtual bool is_connector() const { return false; }
  virtual Vec2 adjust_drag_point(float zoom, Vec2 p) const { (void)zoom; return p; }
  virtual bool moves_with_drag() const { return true; }
  virtual bool uses_preview_geometry() const { return false; }
  virtual bool keeps_aspect_ratio() const { return false; }
  virtual bool always_keeps_aspect_ratio(const World& world, Entity e) const;
  virtual bool is_resizable(const World& world, Entity e) const;
  // Kinds that keep proportions answer a uniform pair.
  virtual std::pair<float, float> adjust_resize_scale(float scale_x, float scale_y, bool corner,
                                                      bool left_right_edge) const;
  // False keeps the element's pivot offset unscaled when it is scaled.
  virtual bool scales_pivot_offset() const { return true; }
  virtual bool counter_transforms_children() const { return false; }
  // Entities that a press on the element's handle drags.
  virtual std::optional<std::vector<Entity>> drag_targets(const World& world, Entity e) const;
  virtual bool apply_handle(Entity e, std::uint32_t handle_id, Vec2 point, World& world, ToolState& state,
                            float zoom) const;
  virtual bool refreshes_after_handle(std::uint32_t handle_id) const;
  // The end of a move, resize or rotation of the element.
  virtual void finish_transform(World& world, Entity e, bool resized) const;
  virtual bool snaps_to_guides() const { return false; }
  virtual std::uint8_t handle_mode() const { return 0; }
  // True hands the new box to apply_resize instead of scaling the element.
  virtual bool resizes_box() const { return false; }
  // Per resize mode (kResizeLeftRight, kResizeTopBottom, kResizeCorner): a kind may take the
  // new box on its edges and be scaled on its corners.
  virtual bool resizes_box_for(std::uint8_t mode) const { (void)mode; return resizes_box(); }
  virtual bool resizes_from_center() const { return false; }
  virtual void apply_size(float width, float height, std::uint8_t flag, World& world, Entity e) const;
  // The two rectangle forms of resizing: a force flag, or the resize mode byte
  // (0 left/right edge, 1 top/bottom edge, 2 corner) while a resize handle is
  // dragged. apply_resize's `rect` is in the selection frame's unrotated
  // coordinates; the element's BoundingBox afterwards tells the size it took.
  virtual bool apply_bounds(Rect rect, bool force, World& world, Entity e) const;
  virtual bool apply_resize(Rect rect, std::uint8_t mode, World& world, Entity e) const;
  virtual bool apply_resize_preview() const { return false; }
  virtual void end_resize_preview() const {}
  virtual std::span<const std::string_view> snapshot_component_keys() const { return {}; }
  virtual bool commits_on_release() const { return true; }
  virtual std::optional<std::vector<std::string_view>> component_keys(std::uint32_t variant) const;
  virtual void after_commit() const {}

  // Inline text.
  virtual std::optional<std::string_view> text_owner_key() const { return std::nullopt; }
  virtual bool has_text() const { return false; }
  // Without a pointer (a paste that starts editing) the kind picks its own caret.
  virtual void begin_text_edit(World& world, Entity e, std::optional<Vec2> pointer) const;
  virtual void text_pointer(World& world, Entity e, Vec2 local_point, const ToolInputEvent& event) const;
  virtual void end_text_edit(World& world, Entity e) const;
  virtual bool text_key(World& world, Entity e, std::string_view key, std::string_view text,
                        const KeyModifiers& modifiers) const;
  // The edited text's caret is at its edge in the direction of the arrow key `code`.
  virtual bool caret_at_edge(const World& world, Entity e, std::string_view code) const;
  // The neighbouring element an arrow key `code` moves to (table cells).
  virtual std::optional<Entity> text_input(World& world, Entity e, std::string_view code) const;
  // Starts typing into the element with `text`; none begins editing without inserting.
  virtual bool insert_text(World& world, Entity e, std::optional<std::string> text) const;
  virtual std::optional<std::string> selected_text(const World& world, Entity e) const;
  // The edit state as the next key meets it: presses and drags not yet laid out are placed first.
  virtual std::optional<TextEditSnapshot> text_edit_state(World& world, Entity e) const;
  // The selection the host's native editor chose; true when it was taken.
  virtual bool set_text_selection(World& world, Entity e, LineColumn anchor, LineColumn caret) const;
  virtual bool has_text_selection() const { return false; }
  // Inserts `text` at the caret, replacing the text selection; true when the element changed.
  virtual bool text_command(World& world, Entity e, std::string_view text) const;
  // A text-selection drag inside the edited element, at box-local points.
  virtual void text_drag_start(World& world, Entity e, float x, float y) const;
  virtual void text_drag_move(World& world, Entity e, float x, float y) const;
  virtual void text_drag_end(World& world, Entity e) const;
  // The entities whose transforms a handle edit at `point` previews, with those transforms.
  virtual std::vector<std::pair<Entity, Transform>> anchor_points(const World& world, Entity e,
                                                                  std::uint32_t handle_id, Vec2 point) const;
};

}  // namespace tarvel::core
