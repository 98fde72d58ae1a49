/*
 * Supplies the base answers for element kinds: working geometry for a scaled, translated and
 * rotated box, and neutral results for handles, ownership, resizing and text editing. The geometry
 * methods share mapped_rect, which leaves rotation out, and then either add the angle separately
 * or undo it on the tested point. Hit testing goes through contains_point, so a kind that replaces
 * the point test changes its hit test as well.
 */
#include "tarvel/core/element_behavior.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/tools/tool_state.hpp"

namespace tarvel::core {

// Applies scale and translation but not rotation. Callers have to deal with the angle themselves,
// or the result describes the element as if it were not turned.
Rect mapped_rect(const Transform& t, const BoundingBox& box) {
  return bounds_scale_translate(Rect{box.min_x, box.min_y, box.max_x, box.max_y}, t.x, t.y, t.scale_x, t.scale_y);
}

// Passes the rotation on as well, unlike mapped_rect, so the result has to enclose the turned
// element and can be larger than the area contains_point accepts.
Rect ElementBehavior::world_bounds(const Transform& wt, const BoundingBox& box) const {
  return transformed_rect_bounds(Rect{box.min_x, box.min_y, box.max_x, box.max_y}, wt.x, wt.y, wt.scale_x,
                                 wt.scale_y, wt.rotation);
}

// Turns the point back by the element's angle around the rectangle's centre, then tests it against
// the unrotated rectangle. For a rectangle from (0, 0) to (10, 2) turned by 90 degrees, the centre
// is (5, 1) and the point (5, 5) maps to (9, 1), which is inside.
bool ElementBehavior::contains_point(Vec2 p, const Transform& wt, const BoundingBox& box, float) const {
  const Rect r = mapped_rect(wt, box);
  const Vec2 c = bounds_center(r);
  const float cs = std::cos(-wt.rotation);
  const float sn = std::sin(-wt.rotation);
  const float dx = p.x - c.x;
  const float dy = p.y - c.y;
  const float lx = c.x + cs * dx - sn * dy;
  const float ly = c.y + sn * dx + cs * dy;
  // Edges count as inside. The test needs min to be no greater than max on both axes, or no point
  // can match.
  return lx >= r.min_x && lx <= r.max_x && ly >= r.min_y && ly <= r.max_y;
}

bool ElementBehavior::hit_test(Vec2 p, const Transform& wt, const BoundingBox& box, const World&, Entity,
                               float zoom) const {
  return contains_point(p, wt, box, zoom);
}

std::optional<HandleHit> ElementBehavior::handle_at_point(Vec2, const Transform&, const BoundingBox&,
                                                          const World&, Entity, float) const {
  return std::nullopt;
}

// A kind that overrides none of the methods from here to joins_frame_cache has points passed
// through unchanged and handles that do nothing, and can be selected, dragged and resized.
Vec2 ElementBehavior::adjust_point(const World&, Entity, std::uint32_t, Vec2 p, ToolState&, float) const { return p; }
void ElementBehavior::clear_transient_state(ToolState&) const {}
bool ElementBehavior::has_transient_state(const ToolState&) const { return false; }
std::optional<Entity> ElementBehavior::owner_entity(const World&, Entity) const { return std::nullopt; }
// No value differs from an empty vector, which would be an actual list with no entities in it.
std::optional<std::vector<Entity>> ElementBehavior::owned_in_rect(const World&, Entity, Rect) const {
  return std::nullopt;
}
bool ElementBehavior::always_keeps_aspect_ratio(const World&, Entity) const { return false; }
bool ElementBehavior::is_resizable(const World&, Entity) const { return true; }
std::pair<float, float> ElementBehavior::adjust_resize_scale(float scale_x, float scale_y, bool, bool) const {
  return {scale_x, scale_y};
}
std::optional<std::vector<Entity>> ElementBehavior::drag_targets(const World&, Entity) const { return std::nullopt; }
bool ElementBehavior::apply_handle(Entity, std::uint32_t, Vec2, World&, ToolState&, float) const { return false; }
bool ElementBehavior::refreshes_after_handle(std::uint32_t) const { return true; }
void ElementBehavior::finish_transform(World&, Entity, bool) const {}
// The optional leaves room for a kind to give no answer; element_is_selectable and
// element_is_draggable read that as true too.
std::optional<bool> ElementBehavior::is_selectable(const World&, Entity) const { return true; }
std::optional<bool> ElementBehavior::is_draggable(const World&, Entity) const { return true; }
bool ElementBehavior::joins_frame_cache(const World&, Entity) const { return true; }

// Rotation can be ignored here because the centre is the pivot and stays put.
Vec2 ElementBehavior::world_center(const Transform& wt, const BoundingBox& box) const {
  return bounds_center(mapped_rect(wt, box));
}

// The rectangle stays unrotated and the angle travels beside it; turning the rectangle as well
// would count the rotation twice.
OrientedFrame ElementBehavior::oriented_frame(const Transform& wt, const BoundingBox& box) const {
  return OrientedFrame{mapped_rect(wt, box), wt.rotation};
}

std::optional<OrientedFrame> ElementBehavior::selection_frame(const Transform& wt, const BoundingBox& box,
                                                              const World&, Entity) const {
  return OrientedFrame{mapped_rect(wt, box), wt.rotation};
}

// The size and bounds defaults leave the world untouched, and the two with a result return false.
void ElementBehavior::apply_size(float, float, std::uint8_t, World&, Entity) const {}
bool ElementBehavior::apply_bounds(Rect, bool, World&, Entity) const { return false; }
bool ElementBehavior::apply_resize(Rect, std::uint8_t, World&, Entity) const { return false; }
std::optional<std::vector<std::string_view>> ElementBehavior::component_keys(std::uint32_t) const {
  return std::nullopt;
}

// The text defaults change nothing and answer false or no value, so a kind without text needs no
// overrides.
void ElementBehavior::begin_text_edit(World&, Entity, std::optional<Vec2>) const {}
bool ElementBehavior::text_command(World&, Entity, std::string_view) const { return false; }
void ElementBehavior::text_pointer(World&, Entity, Vec2, const ToolInputEvent&) const {}
void ElementBehavior::end_text_edit(World&, Entity) const {}
bool ElementBehavior::text_key(World&, Entity, std::string_view, std::string_view, const KeyModifiers&) const {
  return false;
}
bool ElementBehavior::caret_at_edge(const World&, Entity, std::string_view) const { return false; }
std::optional<Entity> ElementBehavior::text_input(World&, Entity, std::string_view) const { return std::nullopt; }
bool ElementBehavior::insert_text(World&, Entity, std::optional<std::string>) const { return false; }
std::optional<std::string> ElementBehavior::selected_text(const World&, Entity) const { return std::nullopt; }
std::optional<TextEditSnapshot> ElementBehavior::text_edit_state(World&, Entity) const {
  return std::nullopt;
}
bool ElementBehavior::set_text_selection(World&, Entity, LineColumn, LineColumn) const { return false; }
void ElementBehavior::text_drag_start(World&, Entity, float, float) const {}
void ElementBehavior::text_drag_move(World&, Entity, float, float) const {}
void ElementBehavior::text_drag_end(World&, Entity) const {}
std::vector<std::pair<Entity, Transform>> ElementBehavior::anchor_points(const World&, Entity, std::uint32_t,
                                                                         Vec2) const {
  return {};
}

}  // namespace tarvel::core
