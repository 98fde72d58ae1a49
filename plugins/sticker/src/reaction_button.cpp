/*
 * Gives the note under the pointer an extra reaction button, lifts that note's reaction badges
 * while it is active, and reports badge hovers to the host. StickerReactionSystem::run drives it:
 * it settles which note is active, takes the button off the old note and puts one on the new, then
 * refreshes position, layer and hover colours. The note's StickerReactionLink is the shared state,
 * holding its badge entities and the button, so the link must be updated together with spawning
 * and despawning. The system itself remembers the active note and the last reported hover between
 * runs.
 */
#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "reaction_parts.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/outgoing_events.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/core/tools/select_dragging.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/button/components.hpp"
#include "tarvel/plugins/layout/components.hpp"
#include "tarvel/plugins/sticker/reaction.hpp"
#include "tarvel/plugins/svg/components.hpp"

namespace tarvel::plugin_sticker {

using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::Stroke;
using plugin_svg::SvgIconSource;

namespace {

constexpr Color kButtonWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr Color kHoverGrey{0.941f, 0.941f, 0.941f, 1.0f};
constexpr Color kButtonEdge{0.0f, 0.0f, 0.0f, 0.06f};
constexpr const char* kIcon = "mood-smile";
constexpr const char* kIconAtlas = "/assets/svg/icons.atlas";

// Where the note's button goes, or none when the note shows no reaction UI.
struct ButtonPlace {
  // Centre of the button, not its corner: the box built around it reaches half the size each way.
  float x = 0.0f;
  float y = 0.0f;
  float size = 0.0f;  // B
  float corner = 0.0f;
  float icon = 0.0f;  // I
};

// Works out the badge row first, because the button goes after the last badge. The offset is
// measured from the note's centre, so the extent's x and y are added at the end. No extent, or a
// scale of zero or less, means no button.
std::optional<ButtonPlace> button_place(const core::World& world, Entity sticker, float zoom,
                                        const core::ToolState* state) {
  const auto ex = sticker_reaction_extent(world, sticker, state);
  if (!ex) return std::nullopt;
  const ReactionGroups groups = groups_of(world, sticker);
  const bool compact = reaction_compact(ex->width, ex->height, zoom, groups);
  const float scale = reaction_badge_scale(ex->width, ex->height, zoom, groups, compact);
  if (scale <= 0.0f) return std::nullopt;
  const auto rects = reaction_badge_rects(groups, ex->width, ex->height, zoom, scale, compact);
  const auto offset = reaction_button_offset(rects, ex->width, ex->height, zoom, scale);
  return ButtonPlace{ex->x + offset[0], ex->y + offset[1], units(40.0f, zoom, scale), units(10.0f, zoom, scale),
                     0.7f * units(22.0f, zoom, scale)};
}

// Returns the lowest edge among the given bottom, the badges and the button. The result never
// rises above the bottom passed in. A badge centred at y 120 with height 24 reaches 132, since y
// grows downwards.
float max_badge_bottom(const core::World& world, const StickerReactionLink& link, float bottom) {
  const auto take = [&](Entity e) {
    const auto* g = world.get<Geometry>(e);
    const auto* t = world.get<core::Transform>(e);
    if (kind2(g) && t != nullptr) bottom = std::max(bottom, t->y + g->b / 2.0f);
  };
  for (const auto& badge : link.badges) take(badge.second);
  if (link.extra_button) take(*link.extra_button);
  return bottom;
}

// The first note whose box, stretched down past its badges by U(40), holds the cursor.
std::optional<Entity> sticker_at(const core::World& world, float cx, float cy, float zoom) {
  std::optional<Entity> found;
  world.view<StickerMarker, core::Transform, core::BoundingBox>().each(
      [&](Entity e, const StickerMarker&, const core::Transform& t, const core::BoundingBox& b) {
        // The walk has no early exit, so later notes are skipped once one matches. The winner is
        // the first in view order, whatever its z index.
        if (found) return;
        const float x0 = t.x + b.min_x * t.scale_x;
        const float x1 = t.x + b.max_x * t.scale_x;
        const float y0 = t.y + b.min_y * t.scale_y;
        const float y1 = t.y + b.max_y * t.scale_y;
        // A negative scale swaps the edges, so they are sorted before the tests.
        const float lo_x = std::min(x0, x1);
        const float hi_x = std::max(x0, x1);
        const float lo_y = std::min(y0, y1);
        const float hi_y = std::max(y0, y1);
        // The strip below is at most U(40) at scale 0.8: test the box first.
        if (cx < lo_x || cx > hi_x || cy < lo_y) return;
        const auto* link = world.get<StickerReactionLink>(e);
        const float bottom = link ? max_badge_bottom(world, *link, hi_y) : hi_y;
        // Cheap upper bound that spares the group lookup and scale work for notes far from the
        // cursor. At zoom 2 it is 40 / 2 * 0.8 = 16: with a bottom of 110, a cursor at 127 is
        // dropped here.
        if (cy > bottom + 40.0f / zoom * 0.8f) return;
        const ReactionGroups groups = groups_of(world, e);
        const float w = hi_x - lo_x;
        const float h = hi_y - lo_y;
        const float scale = reaction_badge_scale(w, h, zoom, groups, reaction_compact(w, h, zoom, groups));
        if (cy <= bottom + units(40.0f, zoom, scale)) found = e;
      });
  return found;
}

// Maps the pointer's target to a note. An entity with a ReactionButtonOwner counts as its note, so
// moving from the note onto its button keeps the note active instead of removing the button under
// the cursor.
std::optional<Entity> pointer_candidate(const core::World& world, Entity target) {
  if (target.generation() == 0 || !world.alive(target)) return std::nullopt;
  if (world.has<StickerMarker>(target)) return target;
  if (const auto* owner = world.get<ReactionButtonOwner>(target); owner && world.has<StickerMarker>(owner->sticker)) {
    return owner->sticker;
  }
  return std::nullopt;
}

// Brings an existing button in line with a newly computed place. Each part is written only when it
// differs enough, so small rounding differences cause no change marks.
void bring_button_up_to_date(core::World& world, Entity button, const ButtonPlace& place, float zoom) {
  if (auto* t = world.get_mut<core::Transform>(button)) {
    const float dx = t->x - place.x;
    const float dy = t->y - place.y;
    // Squared distance, so the threshold is a move of 0.1: a shift of 0.06 and 0.06 gives 0.0072
    // and is ignored.
    if (dx * dx + dy * dy > 0.01f) {
      t->x = place.x;
      t->y = place.y;
      world.tracker().mark_changed<core::Transform>(button);
      // The icon is a child with its own default transform, whose values stay the same when the
      // button moves. It is marked by hand so that code watching for changes sees it too.
      if (const auto* config = world.get<plugin_button::ButtonConfig>(button); config && config->icon_entity) {
        if (world.has<core::Transform>(*config->icon_entity)) {
          world.tracker().mark_changed<core::Transform>(*config->icon_entity);
        }
      }
    }
  }
  const auto* g = world.get<Geometry>(button);
  // Geometry and bounding box are replaced together; they must describe the same square. Missing
  // or different geometry also leads here.
  if (!kind2(g) || std::fabs(g->a - place.size) > 0.1f) {
    (void)world.insert(button, Geometry::rounded_rect(place.size, place.size, place.corner));
    const float half = place.size / 2.0f;
    (void)world.insert(button, core::BoundingBox{-half, -half, half, half});
  }
  // Compared first: a resting pointer keeps the board still.
  put_if_unequal(world, button, Stroke{kButtonEdge, 1.0f / zoom});
  put_if_unequal(world, button, reaction_shadow(place.size));
  const auto* config = world.get<plugin_button::ButtonConfig>(button);
  if (config == nullptr || !config->icon_entity) return;
  const Entity icon = *config->icon_entity;
  auto* source = world.get_mut<SvgIconSource>(icon);
  // The negated form also returns when the difference is not a number.
  if (source == nullptr || !(std::fabs(source->width - place.icon) > 0.1f)) return;
  source->width = place.icon;
  source->height = place.icon;
  world.tracker().mark_changed<SvgIconSource>(icon);
  const float h = icon_half_box(place.icon, zoom);
  (void)world.insert(icon, core::BoundingBox{-h, -h, h, h});
}

// Snapshot of the badge under the cursor for the host event: x is the badge's centre, top its
// upper edge.
struct BadgeHit {
  std::string emoji;
  float x = 0.0f;
  float top = 0.0f;
  float width = 0.0f;
};

std::optional<BadgeHit> hovered_badge(const core::World& world, Entity sticker, float cx, float cy) {
  const auto* link = world.get<StickerReactionLink>(sticker);
  if (link == nullptr) return std::nullopt;
  for (const auto& [emoji, badge] : link->badges) {
    const auto* t = world.get<core::Transform>(badge);
    const auto* g = world.get<Geometry>(badge);
    if (t == nullptr || !kind2(g)) continue;
    // Transforms hold centres, so half the size is taken on each side. Edges count as inside, and
    // if badges touch, the first in the link wins.
    if (t->x - g->a / 2.0f <= cx && cx <= t->x + g->a / 2.0f && t->y - g->b / 2.0f <= cy && cy <= t->y + g->b / 2.0f) {
      return BadgeHit{emoji, t->x, t->y - g->b / 2.0f, g->a};
    }
  }
  return std::nullopt;
}

}  // namespace

// Returns the button's centre relative to the note's centre. With b 40, gap 8, pad 6 and width
// 200, the right limit is 94. A last badge ending at 40 gives after = 48, and 88 fits, so x is 68.
// One ending at 50 would need 98, so the button wraps to a new row at x = 6 - 100 + 20 = -74.
std::array<float, 2> reaction_button_offset(const std::vector<ReactionRect>& rects, float width, float height,
                                            float zoom, float scale) {
  const float b = units(40.0f, zoom, scale);
  const float gap = units(8.0f, zoom, scale);
  const float pad = units(6.0f, zoom, scale);
  // Without badges the button sits at the left, its top edge overlapping the note's bottom edge by
  // U(10).
  if (rects.empty()) return {pad - width / 2.0f + b / 2.0f, height / 2.0f - units(10.0f, zoom, scale) + b / 2.0f};
  const ReactionRect& last = rects.back();
  const float after = last.cx + last.width / 2.0f + gap;
  if (width / 2.0f - pad >= after + b) return {after + b / 2.0f, last.cy};
  return {pad - width / 2.0f + b / 2.0f, last.cy + last.height / 2.0f + gap + b / 2.0f};
}

// Does nothing if the note has no link, already has a button or has no place for one, so calling
// it again is harmless and a note never gets a second button this way.
void spawn_reaction_button(core::World& world, Entity sticker, float zoom) {
  const auto* link = world.get<StickerReactionLink>(sticker);
  if (link == nullptr || link->extra_button) return;
  const auto place = button_place(world, sticker, zoom, nullptr);
  if (!place) return;
  const float b = place->size;
  const auto z = sticker_z_index(world, sticker);
  const Entity button = world.spawn_empty_entity();
  (void)world.insert(button, core::Transform{place->x, place->y, 1.0f, 1.0f, 0.0f, 0.0f});
  (void)world.insert(button, Geometry::rounded_rect(b, b, place->corner));
  (void)world.insert(button, Fill::solid(kButtonWhite));
  (void)world.insert(button, reaction_shadow(b));
  (void)world.insert(button, Stroke{kButtonEdge, 1.0f / zoom});
  (void)world.insert(button, core::BoundingBox{-b / 2.0f, -b / 2.0f, b / 2.0f, b / 2.0f});
  (void)world.insert(button, plugin_button::ButtonMarker{});
  (void)world.insert(button, core::NonSelectable{});
  (void)world.insert(button, plugin_layout::NonLayoutItem{});
  (void)world.insert(button, ReactionButtonOwner{sticker});
  (void)world.insert(button, core::ZIndex{saturating_add(z.first, 2), z.second});
  nlohmann::json payload{{"sticker_id", sticker_payload_id(world, sticker)},
                         {"button_id", button.to_bits()},
                         {"x", place->x},
                         {"y", place->y}};
  (void)world.insert(button, core::ClickAction{"reaction_click", utils::JsonBox(std::move(payload))});

  // The icon is a separate entity parented to the button; its default transform puts it at the
  // button's centre.
  const Entity icon = world.spawn_empty_entity();
  (void)world.insert(icon, core::Parent{button});
  (void)world.insert(icon, core::NonSelectable{});
  (void)world.insert(icon, core::Transform{});
  SvgIconSource source;
  source.icon = kIcon;
  source.atlas = kIconAtlas;
  source.width = place->icon;
  source.height = place->icon;
  (void)world.insert(icon, std::move(source));
  const float h = icon_half_box(place->icon, zoom);
  (void)world.insert(icon, core::BoundingBox{-h, -h, h, h});
  (void)world.insert(icon, core::LocalZ{1});

  plugin_button::ButtonConfig config;
  config.icon = kIcon;
  config.icon_atlas = kIconAtlas;
  config.hover_color = kHoverGrey;
  // Keeps the handle that later size and position updates use to reach the icon.
  config.icon_entity = icon;
  (void)world.insert(button, std::move(config));
  // Fetched afresh for writing: the pointer from the top is const and predates the inserts above.
  // The text reserve is synced after this, once the link names the button.
  world.get_mut<StickerReactionLink>(sticker)->extra_button = button;
  sync_sticker_text_reserve(world, sticker);
}

void remove_reaction_button(core::World& world, Entity sticker) {
  auto* link = world.get_mut<StickerReactionLink>(sticker);
  if (link == nullptr) return;
  // The handle is copied and the link cleared before the despawn, so the link never names a dead
  // button and its pointer is not used afterwards.
  const std::optional<Entity> button = link->extra_button;
  link->extra_button.reset();
  if (button && world.alive(*button)) despawn_reaction_entity(world, *button);
  sync_sticker_text_reserve(world, sticker);
}

// A note the pointer left keeps no badge in its hover colour.
void clear_reaction_hover_fill(core::World& world, Entity sticker) {
  const auto* link = world.get<StickerReactionLink>(sticker);
  if (link == nullptr) return;
  for (const auto& badge : link->badges) {
    auto* fill = world.get_mut<Fill>(badge.second);
    // Badges already white are skipped, so they get no change mark.
    if (fill == nullptr || fill->color == kButtonWhite) continue;
    fill->color = kButtonWhite;
    fill->end_color = kButtonWhite;
    world.tracker().mark_changed<Fill>(badge.second);
  }
}

void set_reaction_ui_layer(core::World& world, Entity sticker, bool raised) {
  const auto* link = world.get<StickerReactionLink>(sticker);
  if (link == nullptr) return;
  const auto [z, layer] = sticker_z_index(world, sticker);
  // The lowered value matches the one used at spawn. A note at z 5 has its badges and button at
  // 10005 in the overlay layer when raised, and at 7 in its own layer otherwise.
  const core::ZIndex target = raised ? core::ZIndex{saturating_add(z, 10000), core::kOverlayLayer}
                                     : core::ZIndex{saturating_add(z, 2), layer};
  // Handles are copied out first, so the loop does not read through the link while components are
  // being written.
  std::vector<Entity> ui;
  for (const auto& badge : link->badges) ui.push_back(badge.second);
  if (link->extra_button) ui.push_back(*link->extra_button);
  for (Entity e : ui) {
    if (world.alive(e)) put_if_unequal(world, e, target);
  }
}

void update_reaction_hover_fill(core::World& world, Entity entity, float cursor_x, float cursor_y) {
  const auto* t = world.get<core::Transform>(entity);
  const auto* g = world.get<Geometry>(entity);
  if (t == nullptr || !kind2(g)) return;
  // Tests distance from the centre against half the size, edges included.
  const bool inside = std::fabs(cursor_x - t->x) <= g->a / 2.0f && std::fabs(cursor_y - t->y) <= g->b / 2.0f;
  const Color target = inside ? kHoverGrey : kButtonWhite;
  auto* fill = world.get_mut<Fill>(entity);
  if (fill == nullptr || fill->color == target) return;
  fill->color = target;
  fill->end_color = target;
  world.tracker().mark_changed<Fill>(entity);
}

// One pass per call. Order matters: badges are handled first, since the button's place and the
// hover test depend on them, and the old note is cleared before the new one is set up.
void StickerReactionSystem::run(core::World& world, core::ToolState& state) {
  core::PointerTargetState pointer;
  if (const auto* p = world.resources().get<core::PointerTargetState>()) pointer = *p;
  const float zoom = reaction_zoom(world);
  std::optional<Entity> candidate = pointer_candidate(world, pointer.target);
  // A deleted note is forgotten here, so the cleanup below is not run on a dead entity.
  if (active_ && !world.alive(*active_)) active_.reset();

  handle_reaction_badges(world, zoom, &state);

  // Dragging leaves no candidate, which takes the button away. With a selection, the pointer
  // target is replaced by a geometric search that also covers the strip under the note.
  if (core::select_dragging(state)) {
    candidate.reset();
  } else if (!state.selection.empty()) {
    candidate = sticker_at(world, pointer.pointer_x, pointer.pointer_y, zoom);
  }

  if (candidate != active_) {
    if (active_) {
      remove_reaction_button(world, *active_);
      // The button is gone by now; this lowers the badges that remain.
      set_reaction_ui_layer(world, *active_, false);
      clear_reaction_hover_fill(world, *active_);
    }
    if (candidate) {
      spawn_reaction_button(world, *candidate, zoom);
      set_reaction_ui_layer(world, *candidate, true);
    }
    active_ = candidate;
  }

  Hover next;
  std::optional<BadgeHit> hit;
  if (active_) {
    const Entity a = *active_;
    const auto* link = world.get<StickerReactionLink>(a);
    // Tries again for an active note that had no link or no place when it was entered.
    if (link != nullptr && !link->extra_button) spawn_reaction_button(world, a, zoom);
    link = world.get<StickerReactionLink>(a);
    bool keep = true;
    if (link != nullptr && link->extra_button) {
      const Entity button = *link->extra_button;
      // Unlike the spawn, this passes the tool state, so the place is recomputed even for a button
      // made a moment ago.
      if (const auto place = button_place(world, a, zoom, &state)) {
        if (world.alive(button)) bring_button_up_to_date(world, button, *place, zoom);
        sync_sticker_text_reserve(world, a);
      } else {
        remove_reaction_button(world, a);
        set_reaction_ui_layer(world, a, false);
        clear_reaction_hover_fill(world, a);
        // With no place left the note stops being active; if it is still the candidate on the next
        // run, it is entered afresh.
        active_.reset();
        keep = false;
      }
    }
    if (keep) {
      // Repeated on each run so that badges added since the note was entered are raised too.
      set_reaction_ui_layer(world, a, true);
      if (const auto* l = world.get<StickerReactionLink>(a)) {
        std::vector<Entity> ui;
        if (l->extra_button) ui.push_back(*l->extra_button);
        for (const auto& badge : l->badges) ui.push_back(badge.second);
        for (Entity e : ui) update_reaction_hover_fill(world, e, pointer.pointer_x, pointer.pointer_y);
      }
      next.sticker = a;
      hit = hovered_badge(world, a, pointer.pointer_x, pointer.pointer_y);
      if (hit) next.emoji = hit->emoji;
    }
  }

  // An event goes out only when the hovered badge changes: entering one, switching to another or
  // to another note, or leaving. Moving within the same badge sends nothing.
  if (!hover_.emoji && !next.emoji) return;
  if (hover_.emoji && next.emoji && hover_.sticker == next.sticker && *hover_.emoji == *next.emoji) return;
  nlohmann::json payload;
  if (hit) {
    nlohmann::json users = nlohmann::json::array();
    for (auto& name : reaction_user_names(world, next.sticker, hit->emoji)) users.push_back(std::move(name));
    payload = nlohmann::json{{"emoji", hit->emoji},       {"users", std::move(users)}, {"badgeTopX", hit->x},
                             {"badgeTopY", hit->top},     {"badgeWidth", hit->width},  {"cursorWorldX", pointer.pointer_x},
                             {"cursorWorldY", pointer.pointer_y}, {"zoom", zoom}};
  } else {
    // Reached only when a badge was reported before and none is hit now, including when the note
    // stopped being active.
    payload = nlohmann::json{{"hide", true}};
  }
  core::HostEvent event;
  event.name = "reaction_badge_hover";
  event.payload = utils::JsonBox(std::move(payload));
  core::push_outgoing_event(world, std::move(event));
  hover_ = std::move(next);
}

}  // namespace tarvel::plugin_sticker
