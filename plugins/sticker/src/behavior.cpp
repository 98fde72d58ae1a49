/*
 * Gives notes and stacks their own hit areas, frames, resizing and text input. Two behaviours,
 * picked by marker component, work out geometry from the world transform and the local box, and
 * read the world for what hangs on the element, such as reaction badges. Resizes end in
 * sticker_apply_size or stack_apply_size, which change the size-dependent components together and
 * mark them as changed. Text calls are forwarded to a text-box behaviour: a note holds its text on
 * its own entity, while a stack's calls are redirected to its title entity.
 */
#include "tarvel/plugins/sticker/behavior.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/privacy_filter.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/sticker/reaction.hpp"
#include "tarvel/plugins/sticker/reactions.hpp"
#include "tarvel/plugins/text/behavior.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/scene/element_behavior_order.hpp"

namespace tarvel::plugin_sticker {

namespace {

using core::Rect;
using core::Vec2;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;
using plugin_text::TextBoxContent;

// The margin is 3% of the shorter side but at least 4 units: 4.8 for a 160 × 180 note, and 4 for a
// 100 × 100 one, where 3% would be 3.
float margin_of(const Rect& r) {
  return std::max(0.03f * std::min(r.max_x - r.min_x, r.max_y - r.min_y), 4.0f);
}

// The point turned back into the note's unrotated frame about the box centre.
Vec2 unrotated(Vec2 p, const Rect& r, float rotation) {
  const Vec2 c = core::bounds_center(r);
  const float dx = p.x - c.x, dy = p.y - c.y;
  const float cs = std::cos(rotation), sn = std::sin(rotation);
  // Multiplying by the transposed rotation matrix turns the point back: with a rotation of 90
  // degrees an offset of (0, 10) from the centre becomes (10, 0).
  return {cs * dx + sn * dy + c.x, cs * dy - sn * dx + c.y};
}

// The hit area is the unrotated rectangle plus the margin, except below, where it reaches 30 /
// zoom instead. That strip keeps its height on screen: 15 board units at zoom 2, 60 at zoom 0.5.
// The floor on the zoom keeps the division finite.
bool sticker_contains(Vec2 p, const core::Transform& wt, const core::BoundingBox& box, float zoom) {
  const Rect r = core::mapped_rect(wt, box);
  const float m = margin_of(r);
  const Vec2 l = unrotated(p, r, wt.rotation);
  return l.x >= r.min_x - m && l.x <= r.max_x + m && l.y >= r.min_y - m &&
         l.y <= r.max_y + 30.0f / std::max(zoom, 0.01f);
}

float camera_zoom(const core::World& world) {
  const auto* z = world.resources().get<core::CameraZoom>();
  return std::max(z ? z->zoom : 1.0f, 0.01f);
}

Rect stack_bounds(const core::Transform& wt, const core::BoundingBox& box) {
  return core::transformed_rect_bounds(stack_visual_rect(box.max_x - box.min_x, box.max_y - box.min_y), wt.x, wt.y,
                                       wt.scale_x, wt.scale_y, wt.rotation);
}

std::shared_ptr<const core::ElementBehavior> text_box_ops(std::function<double()> now_ms) {
  return plugin_text::make_text_box_behavior(std::move(now_ms));
}

class StickerBehavior final : public core::ElementBehavior {
 public:
  explicit StickerBehavior(std::function<double()> now_ms) : text_(text_box_ops(std::move(now_ms))) {}

  bool contains_point(Vec2 p, const core::Transform& wt, const core::BoundingBox& box, float zoom) const override {
    return sticker_contains(p, wt, box, zoom);
  }
  // The note with its margins is tried first; the badges come second, and contains_point cannot
  // see them because it has no world. They widen the area to a single rectangle around note and
  // badges, so gaps between badges hit too.
  bool hit_test(Vec2 p, const core::Transform& wt, const core::BoundingBox& box, const core::World& world,
                core::Entity e, float zoom) const override {
    if (sticker_contains(p, wt, box, zoom)) return true;
    const auto* link = world.get<StickerReactionLink>(e);
    if (link == nullptr) return false;
    bool found = false;
    float ux0 = 0, ux1 = 0, uy1 = 0;
    const auto add = [&](core::Entity badge) {
      const auto* t = world.get<core::Transform>(badge);
      const auto* g = world.get<Geometry>(badge);
      if (t == nullptr || g == nullptr || g->kind != GeometryKind::RoundedRect) return;
      const float x0 = t->x - g->a / 2.0f, x1 = t->x + g->a / 2.0f, y1 = t->y + g->b / 2.0f;
      // The first badge sets the extents outright; taking a minimum with the initial 0 could
      // stretch the area to the board's origin.
      ux0 = found ? std::min(ux0, x0) : x0;
      ux1 = found ? std::max(ux1, x1) : x1;
      uy1 = found ? std::max(uy1, y1) : y1;
      found = true;
    };
    for (const auto& badge : link->badges) add(badge.second);
    if (link->extra_button) add(*link->extra_button);
    if (!found) return false;
    const Rect r = core::mapped_rect(wt, box);
    const Vec2 l = unrotated(p, r, wt.rotation);
    // The top stays the note's own edge, so no upper extent of the badges is gathered. With the
    // note's bottom at 100 and the badges' at 118, points down to 118 hit.
    return l.y >= r.min_y && l.y <= std::max(r.max_y, uy1) && l.x >= std::min(r.min_x, ux0) &&
           l.x <= std::max(r.max_x, ux1);
  }
  core::OrientedFrame oriented_frame(const core::Transform& wt, const core::BoundingBox& box) const override {
    const Rect r = core::mapped_rect(wt, box);
    const float m = margin_of(r);
    return {{r.min_x - m, r.min_y - m, r.max_x + m, r.max_y + 30.0f}, wt.rotation};
  }
  std::optional<core::OrientedFrame> selection_frame(const core::Transform& wt, const core::BoundingBox& box,
                                                     const core::World& world, core::Entity e) const override {
    const Rect r = core::mapped_rect(wt, box);
    const float m = margin_of(r);
    // The frame takes in the badge row that hangs off the lower edge; a note without
    // reactions has none (its reaction button shows only under the pointer).
    const auto* reactions = world.get<StickerReactions>(e);
    const ReactionGroups groups = reactions ? group_reactions_by_emoji(reactions->entries) : ReactionGroups{};
    if (groups.empty()) return core::OrientedFrame{{r.min_x - m, r.min_y - m, r.max_x + m, r.max_y + m}, wt.rotation};
    const float g = camera_zoom(world);
    const float w = r.max_x - r.min_x, h = r.max_y - r.min_y;
    // The badge scale depends on whether the row is compact, so that is decided first from the
    // same size, zoom and groups. The frame then reaches 30 / zoom times the scale below the note:
    // 12 units at zoom 2 and scale 0.8.
    const float scale = reaction_badge_scale(w, h, g, groups, reaction_compact(w, h, g, groups));
    return core::OrientedFrame{{r.min_x - m, r.min_y - m, r.max_x + m, r.max_y + (30.0f / g) * scale}, wt.rotation};
  }
  bool keeps_aspect_ratio() const override { return true; }
  std::uint8_t handle_mode() const override { return 1; }
  bool resizes_box() const override { return true; }
  void apply_size(float w, float h, std::uint8_t, core::World& world, core::Entity e) const override {
    (void)sticker_apply_size(world, e, w, h);
  }
  // Just the rectangle's size is used; its position is not written here. The sides are floored at
  // 1, so an inverted rectangle cannot give a negative size.
  bool apply_bounds(Rect r, bool, core::World& world, core::Entity e) const override {
    return sticker_apply_size(world, e, std::max(r.max_x - r.min_x, 1.0f), std::max(r.max_y - r.min_y, 1.0f));
  }
  bool apply_resize(Rect r, std::uint8_t, core::World& world, core::Entity e) const override {
    return apply_bounds(r, false, world, e);
  }
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t resizing) const override {
    if (resizing == 0) return std::vector<std::string_view>{};
    return std::vector<std::string_view>{"sticker"};
  }

  std::optional<std::string_view> text_owner_key() const override { return "sticker"; }
  bool has_text() const override { return true; }
  void begin_text_edit(core::World& world, core::Entity e, std::optional<Vec2> pointer) const override {
    // With privacy on, another user's note is not edited here; a note without an owner is anyone's.
    const auto* filter = world.resources().get<core::PrivacyFilter>();
    const auto* owner = world.get<core::EntityOwner>(e);
    if (filter && filter->enabled && owner && !owner->user_id.empty() && owner->user_id != filter->owner_id) return;
    text_->begin_text_edit(world, e, pointer);
  }
  void text_pointer(core::World& world, core::Entity e, Vec2 local, const core::ToolInputEvent& event) const override {
    text_->text_pointer(world, e, local, event);
  }
  void end_text_edit(core::World& world, core::Entity e) const override { text_->end_text_edit(world, e); }
  bool text_key(core::World& world, core::Entity e, std::string_view key, std::string_view text,
                const core::KeyModifiers& m) const override {
    return text_->text_key(world, e, key, text, m);
  }
  void text_drag_start(core::World& world, core::Entity e, float x, float y) const override {
    text_->text_drag_start(world, e, x, y);
  }
  void text_drag_move(core::World& world, core::Entity e, float x, float y) const override {
    text_->text_drag_move(world, e, x, y);
  }
  void text_drag_end(core::World& world, core::Entity e) const override { text_->text_drag_end(world, e); }

 private:
  std::shared_ptr<const core::ElementBehavior> text_;
};

// The stack's text lives in a separate title entity. Calls that carry a point go through in_title
// and do nothing outside the title band; ending an edit, ending a drag and key input reach the
// title wherever the pointer is.
class StackBehavior final : public core::ElementBehavior {
 public:
  explicit StackBehavior(std::function<double()> now_ms) : text_(text_box_ops(std::move(now_ms))) {}

  Rect world_bounds(const core::Transform& wt, const core::BoundingBox& box) const override {
    return stack_bounds(wt, box);
  }
  bool contains_point(Vec2 p, const core::Transform& wt, const core::BoundingBox& box, float) const override {
    const Rect r = stack_bounds(wt, box);
    return p.x >= r.min_x && p.x <= r.max_x && p.y >= r.min_y && p.y <= r.max_y;
  }
  bool hit_test(Vec2 p, const core::Transform& wt, const core::BoundingBox& box, const core::World&, core::Entity,
                float zoom) const override {
    return contains_point(p, wt, box, zoom);
  }
  Vec2 world_center(const core::Transform& wt, const core::BoundingBox& box) const override {
    // The drawn stack reaches further up than down, so its centre lies above the box centre by
    // 0.135 of the height, 27 units for a stack 200 high at scale 1.
    const Vec2 c = core::bounds_center(stack_visual_rect(box.max_x - box.min_x, box.max_y - box.min_y));
    return {c.x * wt.scale_x + wt.x, c.y * wt.scale_y + wt.y};
  }
  core::OrientedFrame oriented_frame(const core::Transform& wt, const core::BoundingBox& box) const override {
    return {stack_bounds(wt, box), wt.rotation};
  }
  std::optional<core::OrientedFrame> selection_frame(const core::Transform& wt, const core::BoundingBox& box,
                                                     const core::World&, core::Entity) const override {
    return core::OrientedFrame{stack_bounds(wt, box), wt.rotation};
  }
  bool keeps_aspect_ratio() const override { return true; }
  bool resizes_box() const override { return true; }
  void apply_size(float w, float h, std::uint8_t, core::World& world, core::Entity e) const override {
    (void)stack_apply_size(world, e, w, h);
  }
  bool apply_bounds(Rect r, bool, core::World& world, core::Entity e) const override {
    return stack_apply_size(world, e, std::max(r.max_x - r.min_x, 1.0f), std::max(r.max_y - r.min_y, 1.0f));
  }
  bool apply_resize(Rect r, std::uint8_t, core::World& world, core::Entity e) const override {
    return apply_bounds(r, false, world, e);
  }
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t resizing) const override {
    if (resizing == 0) return std::vector<std::string_view>{};
    return std::vector<std::string_view>{"sticker-stack"};
  }

  std::optional<std::string_view> text_owner_key() const override { return "sticker-stack"; }
  bool has_text() const override { return true; }
  void begin_text_edit(core::World& world, core::Entity e, std::optional<Vec2> pointer) const override {
    if (!pointer) return;
    if (const auto at = in_title(world, e, *pointer)) text_->begin_text_edit(world, at->first, at->second);
  }
  void text_pointer(core::World& world, core::Entity e, Vec2 local, const core::ToolInputEvent& event) const override {
    if (const auto at = in_title(world, e, local)) text_->text_pointer(world, at->first, at->second, event);
  }
  void end_text_edit(core::World& world, core::Entity e) const override {
    if (const auto t = title(world, e)) text_->end_text_edit(world, *t);
  }
  bool text_key(core::World& world, core::Entity e, std::string_view key, std::string_view text,
                const core::KeyModifiers& m) const override {
    const auto t = title(world, e);
    return t && text_->text_key(world, *t, key, text, m);
  }
  void text_drag_start(core::World& world, core::Entity e, float x, float y) const override {
    if (const auto at = in_title(world, e, {x, y})) text_->text_drag_start(world, at->first, at->second.x, at->second.y);
  }
  void text_drag_move(core::World& world, core::Entity e, float x, float y) const override {
    if (const auto at = in_title(world, e, {x, y})) text_->text_drag_move(world, at->first, at->second.x, at->second.y);
  }
  void text_drag_end(core::World& world, core::Entity e) const override {
    if (const auto t = title(world, e)) text_->text_drag_end(world, *t);
  }

 private:
  static std::optional<core::Entity> title(const core::World& world, core::Entity e) {
    const auto* link = world.get<StickerStackVisualLink>(e);
    // The link can name an entity that is no longer alive, so this is checked before use; callers
    // then treat the stack as having no title.
    if (link == nullptr || !world.alive(link->title())) return std::nullopt;
    return link->title();
  }
  // The title entity and the point relative to its corner, when a point of
  // the stack's box (from its top-left corner) lies in the title band.
  static std::optional<std::pair<core::Entity, Vec2>> in_title(const core::World& world, core::Entity e, Vec2 p) {
    const auto t = title(world, e);
    const auto* box = world.get<core::BoundingBox>(e);
    if (!t || box == nullptr) return std::nullopt;
    const float w = box->max_x - box->min_x, h = box->max_y - box->min_y;
    const Rect r = stack_title_rect(w, h);
    // The title rectangle is relative to the box centre, the point to the box's top-left corner,
    // so half the size is added. For a 200 × 200 stack the band runs in y from -55.2 to 0: it lies
    // above the box, and points in it have a negative y.
    const float x0 = w / 2.0f + r.min_x, y0 = h / 2.0f + r.min_y;
    const float x1 = x0 + (r.max_x - r.min_x), y1 = y0 + (r.max_y - r.min_y);
    if (p.x < x0 || p.x > x1 || p.y < y0 || p.y > y1) return std::nullopt;
    return std::pair{*t, Vec2{p.x - x0, p.y - y0}};
  }

  std::shared_ptr<const core::ElementBehavior> text_;
};

bool is_note(const core::World& world, core::Entity e) { return world.has<StickerMarker>(e); }
bool is_stack(const core::World& world, core::Entity e) { return world.has<StickerStackMarker>(e); }

}  // namespace

Rect stack_visual_rect(float w, float h) {
  w = std::max(w, 1.0f);
  h = std::max(h, 1.0f);
  // Summed up, the rectangle is 1.55 h tall, from -0.91 h to 0.64 h, and 1.28 w wide. A 200 × 200
  // stack gives {-128, -182, 128, 128} around the box centre.
  const float extent = h + 0.11f * h + 0.3f * h + 0.14f * h;
  const float cy = -(0.3f * h + 0.11f * h - 0.14f * h) / 2.0f;
  return {-0.64f * w, cy - extent / 2.0f, 0.64f * w, cy + extent / 2.0f};
}

Rect stack_title_rect(float w, float h) {
  const float tw = std::max(w, 1.0f);
  const float th = std::max(0.92f * 0.3f * h, 1.0f);
  const float left = 1.02f * 0.14f * w - (w + 2.0f * 0.14f * w) / 2.0f;
  // The terms add up to a top at -0.776 h. With a height of 0.276 h the band ends at -0.5 h, the
  // upper edge of the box: for h = 200 it runs from -155.2 to -100. The fractions 0.14, 0.11 and
  // 0.3 are shared with stack_visual_rect and have to change in both.
  const float top = 0.08f * 0.3f * h - (h + 0.11f * h + 0.3f * h + 0.14f * h) / 2.0f -
                    (0.11f * h + 0.3f * h - 0.14f * h) / 2.0f + 0.11f * h;
  return {left, top, left + tw, top + th};
}

// Returns false before anything is written unless the entity has a rectangle geometry. The
// components further down are optional and are updated where present.
bool sticker_apply_size(core::World& world, core::Entity e, float w, float h) {
  auto* g = world.get_mut<Geometry>(e);
  if (g == nullptr || g->kind != GeometryKind::Rect) return false;
  // The old size is read before it is overwritten, as the font scale below is a ratio of new to
  // old.
  const float ow = g->a, oh = g->b;
  w = std::max(w, 1.0f);
  h = std::max(h, 1.0f);
  g->a = w;
  g->b = h;
  world.tracker().mark_changed<Geometry>(e);
  if (auto* c = world.get_mut<TextBoxContent>(e)) {
    // The padding is 7% of the shorter side, at least 8: a 200 × 200 note has 14 and leaves 172 ×
    // 172 for the text. A 10 × 10 note would come to -6, hence the floor of 1.
    const float q = std::max(0.07f * std::min(w, h), 8.0f);
    c->box_width = std::max(w - 2.0f * q, 1.0f);
    c->box_height = std::max(h - 2.0f * q, 1.0f);
    // The font follows the mean of the two side ratios: from 100 × 100 to 200 × 100 it grows by (1
    // + 2) / 2 = 1.5. Both font sizes take the same factor, so the proportion between them stays.
    const float s = std::max((h / std::max(oh, 1.0f) + w / std::max(ow, 1.0f)) / 2.0f, 0.001f);
    c->authored_base_font_size *= s;
    c->base_font_size *= s;
    c->needs_layout = true;
    world.tracker().mark_changed<TextBoxContent>(e);
  }
  if (auto* b = world.get_mut<core::BoundingBox>(e)) {
    *b = {-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f};
    world.tracker().mark_changed<core::BoundingBox>(e);
  }
  // The shadow is derived afresh from the shorter side, replacing its earlier offsets and blur: a
  // side of 200 gives an offset of 2 and a blur of 30.
  if (auto* s = world.get_mut<plugin_shape_element::Shadow>(e)) {
    s->offset_x = 0.0f;
    s->offset_y = 0.01f * std::min(w, h);
    s->blur_radius = 0.15f * std::min(w, h);
    world.tracker().mark_changed<plugin_shape_element::Shadow>(e);
  }
  return true;
}

bool stack_apply_size(core::World& world, core::Entity e, float w, float h) {
  auto* stack = world.get_mut<StickerStack>(e);
  if (stack == nullptr) return false;
  const float ow = std::max(stack->width, 1.0f), oh = std::max(stack->height, 1.0f);
  w = std::max(w, 32.0f);
  h = std::max(h, 32.0f);
  stack->width = w;
  stack->height = h;
  world.tracker().mark_changed<StickerStack>(e);
  if (auto* b = world.get_mut<core::BoundingBox>(e)) {
    *b = {-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f};
    world.tracker().mark_changed<core::BoundingBox>(e);
  }
  const auto* link = world.get<StickerStackVisualLink>(e);
  const core::Entity title = link ? link->title() : core::Entity{};
  // The stack itself has its new size by now, so a missing title still counts as success.
  if (!world.alive(title)) return true;
  const Rect r = stack_title_rect(w, h);
  const float tw = r.max_x - r.min_x, th = r.max_y - r.min_y;
  // The title is parented to the stack, so its position is the corner of the title rectangle in
  // the stack's own frame. Its box starts at (0, 0) and is not centred like the stack's, which
  // matches the corner-relative points from in_title.
  if (auto* t = world.get_mut<core::Transform>(title)) {
    t->x = r.min_x;
    t->y = r.min_y;
    world.tracker().mark_changed<core::Transform>(title);
  }
  if (auto* b = world.get_mut<core::BoundingBox>(title)) {
    *b = {0.0f, 0.0f, tw, th};
    world.tracker().mark_changed<core::BoundingBox>(title);
  }
  if (auto* c = world.get_mut<TextBoxContent>(title)) {
    c->box_width = tw;
    c->box_height = th;
    const float s = std::max((h / oh + w / ow) / 2.0f, 0.001f);
    c->authored_base_font_size *= s;
    c->base_font_size *= s;
    // Each resize puts the title back to one clipped line without auto-fit, whatever these
    // settings were before.
    c->overflow_clip = true;
    c->single_line = true;
    c->collapse_line_breaks = true;
    c->auto_fit_wrap_width.reset();
    c->auto_fit_keeps_words = false;
    c->needs_layout = true;
    world.tracker().mark_changed<TextBoxContent>(title);
  }
  return true;
}

void register_sticker_behaviors(scene::PluginSet& set, std::function<double()> now_ms) {
  // A stack matches first, then a note: both ahead of the shape's inline text.
  scene::prepend_element_behavior(set.element_behaviors,
                                  core::ElementBehaviorEntry{&is_note, std::make_shared<const StickerBehavior>(now_ms)});
  // Prepending puts the latest entry first, so the stack has to be registered after the note to be
  // matched before it.
  scene::prepend_element_behavior(set.element_behaviors,
                                  core::ElementBehaviorEntry{&is_stack, std::make_shared<const StackBehavior>(now_ms)});
}

}  // namespace tarvel::plugin_sticker
