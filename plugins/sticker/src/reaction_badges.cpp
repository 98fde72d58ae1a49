/*
 * Shows a note's reactions as badges, one for each emoji up to a fixed bound.
 * handle_reaction_badges runs per frame: it removes badges whose note is gone, finds the notes
 * whose position, zoom or reactions changed, and passes them to layout_sticker. That step measures
 * the note, chooses a scale and a compact or full form, computes the rectangles, and then reuses,
 * spawns or despawns badges by emoji. StickerReactionLink on the note holds the badges together
 * with the values they were built from, which the next frame compares to tell whether they are
 * stale.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "tarvel/utils/json.hpp"

#include "reaction_parts.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/button/components.hpp"
#include "tarvel/plugins/layout/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/sticker/factory.hpp"
#include "tarvel/plugins/sticker/reaction.hpp"
#include "tarvel/plugins/sticker/reactions.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/emoji_map.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_sticker {

using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;
using plugin_shape_element::Shadow;
using plugin_shape_element::Stroke;
using plugin_svg::SvgIconSource;
using plugin_text_element::TextContent;

namespace reaction_detail {

float units(float px, float zoom, float scale) { return px / zoom * scale; }

std::int32_t saturating_add(std::int32_t z, std::int32_t d) {
  // The sum is made in 64 bits, where two 32-bit values cannot overflow, and is then held to the
  // 32-bit range: the largest z plus 2 stays the largest z.
  const std::int64_t sum = static_cast<std::int64_t>(z) + d;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Two of the shadow's lengths grow with the badge, so its look holds at any zoom: a height of 40
// gives 0.8 and 1.4.
Shadow reaction_shadow(float height) {
  return Shadow{{0.0f, 0.0f, 0.0f, 0.06f}, 0.0f, 0.02f * height, 0.035f * height, 1.0f, 1.2f};
}

// Half the side of an icon's box, with a margin of 12% of the icon or 2 screen pixels, whichever
// is larger. Size 20 gives 12.4 at zoom 1 but 14 at zoom 0.5, where 2 pixels are 4 units.
float icon_half_box(float icon_size, float zoom) {
  return (2.0f * std::max(2.0f / zoom, 0.12f * icon_size) + icon_size) / 2.0f;
}

// Falls back to the raw entity bits when the note has no stable id, so a payload carries an id in
// either case.
std::uint64_t sticker_payload_id(const core::World& world, Entity sticker) {
  return world.entity_stable_id(sticker).value_or(sticker.to_bits());
}

// A missing geometry counts as a mismatch, which makes layout_sticker insert a fresh one.
bool kind2(const Geometry* g) { return g != nullptr && g->kind == GeometryKind::RoundedRect; }

// Groups beyond the bound are cut from the end. A result of exactly kMaxReactionBadges may
// therefore stand for more, which is why layout_sticker looks again before it warns.
ReactionGroups groups_of(const core::World& world, Entity sticker) {
  const auto* r = world.get<StickerReactions>(sticker);
  ReactionGroups groups = r ? group_reactions_by_emoji(r->entries) : ReactionGroups{};
  if (groups.size() > kMaxReactionBadges) groups.resize(kMaxReactionBadges);
  return groups;
}

}  // namespace reaction_detail


namespace {

constexpr Color kBadgeFill{0.94f, 0.95f, 1.0f, 1.0f};
constexpr Color kBadgeStroke{0.55f, 0.6f, 0.82f, 1.0f};
constexpr Color kCountColor{0.3f, 0.3f, 0.3f, 1.0f};

// Characters, not bytes: every byte but a UTF-8 continuation starts one.
std::size_t code_points(std::string_view text) {
  // Marks that join or follow a character count too, so an emoji with a variation selector counts
  // as two.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Widths in screen pixels before scaling. A count of 9 gets 62 and a count of 10 gets 70; larger
// counts get no more than that. The compact 40 equals the badge height, which makes the badge
// square.
float badge_px(std::uint32_t count, bool compact) {
  if (compact) return 40.0f;
  return count < 10 ? 62.0f : 70.0f;
}

// What a badge draws for its emoji: the reactions atlas's icon of that name (the program writes
// names); else the system emoji glyph of the characters (other clients write the emoji itself);
// else the text as it stands. Until the reactions atlas has loaded, its icon.
struct BadgeIcon {
  const char* atlas = nullptr;  // none: drawn as text
  std::string icon;
};

BadgeIcon badge_icon(core::World& world, const std::string& emoji) {
  const auto* names = world.resources().get<plugin_svg::IconAtlasNames>();
  const std::unordered_set<std::string>* reactions = nullptr;
  if (names != nullptr)
    if (const auto it = names->atlases.find(kEmojiAtlas); it != names->atlases.end()) reactions = &it->second;
  if (reactions == nullptr || reactions->contains(emoji)) return {kEmojiAtlas, emoji};
  if (const auto* table = plugin_text::world_emoji_table(world))
    if (const std::string* glyph = table->entry(emoji)) return {plugin_svg::kSystemEmojiAtlas, *glyph};
  return {nullptr, emoji};
}

// What the badges' icons were chosen from: a change lays every badge out again.
std::size_t icon_sources(const core::World& world) {
  const auto* names = world.resources().get<plugin_svg::IconAtlasNames>();
  // Folds both sources into one number: the doubled atlas count leaves the lowest bit for the
  // system names. Two atlases give 4, or 5 with system names, and three give 6, so the two kinds
  // of change cannot cancel out. It goes by the number of atlases and not by their contents.
  return (names ? 2 * names->atlases.size() : 0) + (world.resources().contains<plugin_svg::SystemEmojiNames>() ? 1 : 0);
}

// Kept as a world resource between frames. The starting 0 is also what icon_sources returns while
// nothing is loaded.
struct BadgeIconSources {
  std::size_t seen = 0;
};

// The emoji child in its form for `emoji`, `s` wide, centred at (x, y).
void put_badge_icon(core::World& world, Entity child, const std::string& emoji, float s, float x, float y,
                    float zoom) {
  // The form can change between calls, as when an atlas finishes loading. Each branch therefore
  // removes the other's component first, or the child would carry an icon and a text together.
  const BadgeIcon icon = badge_icon(world, emoji);
  if (icon.atlas != nullptr) {
    (void)world.remove<TextContent>(child);
    SvgIconSource source;
    source.icon = icon.icon;
    source.atlas = icon.atlas;
    source.width = s;
    source.height = s;
    put_if_unequal(world, child, core::Transform{x, y, 1.0f, 1.0f, 0.0f, 0.0f});
    put_if_unequal(world, child, source);
    // The box is wider than the icon by the margin of icon_half_box, not equal to s.
    const float h = icon_half_box(s, zoom);
    put_if_unequal(world, child, core::BoundingBox{-h, -h, h, h});
    return;
  }
  (void)world.remove<SvgIconSource>(child);
  // The text fills the icon's place, smaller the longer it is.
  const float n = static_cast<float>(std::max<std::size_t>(code_points(emoji), 1));
  // A character is taken to be 0.62 of the font size wide. For s = 30, one character gives min(24,
  // 48.4) = 24; three give 16.1, at which the text is exactly 30 wide.
  const float font = std::min(0.8f * s, s / (0.62f * n));
  const float width = 0.62f * n * font;
  TextContent content = plugin_text_element::text_content_new(emoji, font);
  content.color = kCountColor;
  // The text starts at its x position, so it is moved left by half its width to stay centred where
  // the icon would be.
  put_if_unequal(world, child, core::Transform{x - width / 2.0f, y + 0.36f * font, 1.0f, 1.0f, 0.0f, 0.0f});
  put_if_unequal(world, child, std::move(content));
  put_if_unequal(world, child, core::BoundingBox{0.0f, -0.8f * font, width, 0.3f * font});
}

// Holds what a click on the badge reports. The user names are a snapshot, so layout_sticker puts a
// new payload on a badge whenever it lays the note out.
utils::JsonBox badge_payload(const core::World& world, Entity sticker, const std::string& emoji) {
  nlohmann::json users = nlohmann::json::array();
  for (auto& name : reaction_user_names(world, sticker, emoji)) users.push_back(std::move(name));
  return utils::JsonBox(
      nlohmann::json{{"sticker_id", sticker_payload_id(world, sticker)}, {"emoji", emoji}, {"users", std::move(users)}});
}

// The badge is not a child of the note: it stands at a world position and refers to the note
// through ReactionButtonOwner. It thus neither moves nor dies with the note; layout_sticker moves
// it and handle_reaction_badges removes it. The ClickAction and the fill sit on the badge, with
// icon and count as its children.
Entity spawn_badge(core::World& world, Entity sticker, const std::string& emoji, std::uint32_t count,
                   const ReactionExtent& ex, const ReactionRect& rect, float zoom, float scale,
                   std::pair<std::int32_t, std::uint8_t> z) {
  const Entity badge = world.spawn_empty_entity();
  (void)world.insert(badge, core::Transform{ex.x + rect.cx, ex.y + rect.cy, 1.0f, 1.0f, 0.0f, 0.0f});
  (void)world.insert(badge, Geometry::rounded_rect(rect.width, rect.height, units(10.0f, zoom, scale)));
  (void)world.insert(badge, Fill::solid(kBadgeFill));
  (void)world.insert(badge, Stroke{kBadgeStroke, 1.0f / zoom});
  (void)world.insert(badge, reaction_shadow(rect.height));
  (void)world.insert(badge, core::BoundingBox{-rect.width / 2.0f, -rect.height / 2.0f, rect.width / 2.0f,
                                              rect.height / 2.0f});
  (void)world.insert(badge, plugin_button::ButtonMarker{});
  (void)world.insert(badge, core::NonSelectable{});
  (void)world.insert(badge, plugin_layout::NonLayoutItem{});
  (void)world.insert(badge, ReactionButtonOwner{sticker});
  (void)world.insert(badge, ReactionBadge{emoji});
  (void)world.insert(badge, core::ZIndex{saturating_add(z.first, 2), z.second});
  (void)world.insert(badge, core::ClickAction{"reaction_badge_click", badge_payload(world, sticker, emoji)});

  // An icon takes 92% of 32 px, which is 29.44 units at zoom 1 and scale 1.
  const float s = 0.92f * units(32.0f, zoom, scale);
  const float f = units(20.0f, zoom, scale);
  const std::string text = std::to_string(count);
  // Built with the count shown; layout_sticker calls update_badge_children right after the spawn,
  // which switches to the compact form where needed.
  const ReactionContentLayout layout = reaction_badge_content_layout(text, s, f, zoom, scale, false);

  const Entity icon = world.spawn_empty_entity();
  (void)world.insert(icon, core::Parent{badge});
  (void)world.insert(icon, core::NonSelectable{});
  (void)world.insert(icon, reaction_detail::ReactionBadgeIcon{});
  put_badge_icon(world, icon, emoji, s, layout.icon_x, layout.icon_y, zoom);
  (void)world.insert(icon, core::LocalZ{1});

  const Entity label = world.spawn_empty_entity();
  (void)world.insert(label, core::Parent{badge});
  (void)world.insert(label, core::NonSelectable{});
  (void)world.insert(label, core::Transform{layout.text_x, layout.text_y, 1.0f, 1.0f, 0.0f, 0.0f});
  TextContent content = plugin_text_element::text_content_new(text, f);
  content.color = kCountColor;
  (void)world.insert(label, std::move(content));
  (void)world.insert(label, core::BoundingBox{-layout.box_width / 2.0f, -layout.box_height / 2.0f,
                                              layout.box_width / 2.0f, layout.box_height / 2.0f});
  (void)world.insert(label, core::LocalZ{1});
  return badge;
}

// The children's own transforms keep their values, but their place in the world follows the badge,
// so they are marked when the badge moves.
void mark_children_transform(core::World& world, Entity parent) {
  for (Entity child : world.children_of(parent)) {
    if (world.has<core::Transform>(child)) world.tracker().mark_changed<core::Transform>(child);
  }
}

void set_position(core::World& world, Entity e, float x, float y) {
  auto* t = world.get_mut<core::Transform>(e);
  // An unchanged position leaves no change record, so a badge laid out again in the same place
  // costs nothing more here.
  if (t == nullptr || (t->x == x && t->y == y)) return;
  t->x = x;
  t->y = y;
  world.tracker().mark_changed<core::Transform>(e);
}

// The icon and the count of a badge for the current size and compact rule.
void update_badge_children(core::World& world, Entity badge, const std::string& emoji, std::uint32_t count,
                           float zoom, float scale, bool compact) {
  // The sizes here must match those in spawn_badge, as a new badge passes through both in the same
  // layout.
  const float s = 0.92f * units(32.0f, zoom, scale);
  const float f = units(20.0f, zoom, scale);
  // In the compact form the label stays alive with an empty text, so it can be filled again
  // without a spawn when the note grows.
  const std::string text = compact ? std::string() : std::to_string(count);
  const ReactionContentLayout layout = reaction_badge_content_layout(text, s, f, zoom, scale, compact);
  for (Entity child : world.children_of(badge)) {
    // The marker has to be tested before TextContent: an emoji drawn as text carries a TextContent
    // as well and would otherwise be overwritten with the count.
    if (world.has<reaction_detail::ReactionBadgeIcon>(child)) {
      put_badge_icon(world, child, emoji, s, layout.icon_x, layout.icon_y, zoom);
    } else if (auto* content = world.get_mut<TextContent>(child)) {
      // Font sizes within 0.1 count as equal, which avoids rewriting the text on tiny zoom steps.
      const bool stale = content->text != text || std::fabs(content->font_size - f) > 0.1f;
      if (stale) {
        content->text = text;
        content->font_size = f;
        world.tracker().mark_changed<TextContent>(child);
      }
      set_position(world, child, layout.text_x, layout.text_y);
      put_if_unequal(world, child,
                       core::BoundingBox{-layout.box_width / 2.0f, -layout.box_height / 2.0f, layout.box_width / 2.0f,
                                         layout.box_height / 2.0f});
    }
  }
}

namespace {

// Set once a board has told of a note with more emoji than it shows badges for.
struct BadgesPastTheBoundTold {};

void warn_once_of_badges_past_the_bound(core::World& world, const StickerReactions& reactions) {
  if (world.resources().get<BadgesPastTheBoundTold>() != nullptr) return;
  // Groups the entries again without the cut, because groups_of returns the same size for exactly
  // the bound and for more than it.
  if (group_reactions_by_emoji(reactions.entries).size() <= kMaxReactionBadges) return;
  world.resources().insert(BadgesPastTheBoundTold{});
  utils::log(utils::LogLevel::Warn, "tarvel_plugin_sticker::reactions",
             "a note holds more than " + std::to_string(kMaxReactionBadges) + " emoji: badges shown for the first " +
                 std::to_string(kMaxReactionBadges));
}

}  // namespace

// Brings one note's badges in line with its reactions at the given zoom. The note must have a
// StickerReactionLink, as it is read unchecked below; the view in handle_reaction_badges sees to
// that. Notes whose geometry is not a Rect are left as they are.
void layout_sticker(core::World& world, Entity sticker, float zoom, const core::ToolState* state) {
  const auto ex = sticker_reaction_extent(world, sticker, state);
  if (!ex) return;
  const auto* reactions = world.get<StickerReactions>(sticker);
  const std::uint64_t n = reactions ? reactions->entries.size() : 0;
  const ReactionGroups groups = groups_of(world, sticker);
  if (groups.size() == kMaxReactionBadges && reactions != nullptr) warn_once_of_badges_past_the_bound(world, *reactions);
  const auto z = sticker_z_index(world, sticker);
  // The form is decided from the scale the full badges would get. The scale is then worked out
  // anew for the chosen form, since narrower badges can be drawn larger.
  const bool compact = reaction_compact(ex->width, ex->height, zoom, groups);
  const float scale = reaction_badge_scale(ex->width, ex->height, zoom, groups, compact);
  // A copy of the list, because badges are spawned and despawned while it is still being searched.
  const auto old = world.get<StickerReactionLink>(sticker)->badges;
  // Without room or reactions the badges go and the list is emptied, so that no dead entity stays
  // in it.
  if (scale <= 0.0f || groups.empty()) {
    for (const auto& entry : old) {
      if (world.alive(entry.second)) despawn_reaction_entity(world, entry.second);
    }
    world.get_mut<StickerReactionLink>(sticker)->badges.clear();
    sync_sticker_text_reserve(world, sticker);
    return;
  }
  // rects has one entry per group in the same order, which lets the loop below use one index for
  // both.
  const auto rects = reaction_badge_rects(groups, ex->width, ex->height, zoom, scale, compact);
  std::vector<std::pair<std::string, Entity>> fresh;
  fresh.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const auto& [emoji, count] = groups[i];
    const ReactionRect& r = rects[i];
    const float px = ex->x + r.cx;
    const float py = ex->y + r.cy;
    // Badges are matched by emoji, so a changed count or order keeps the entity, and with it a
    // click target the pointer may be on. One that has died in the meantime is spawned again.
    const auto found = std::find_if(old.begin(), old.end(), [&](const auto& o) { return o.first == emoji; });
    Entity badge{};
    if (found == old.end() || !world.alive(found->second)) {
      badge = spawn_badge(world, sticker, emoji, count, *ex, r, zoom, scale, z);
    } else {
      badge = found->second;
      if (auto* t = world.get_mut<core::Transform>(badge)) {
        const float dx = t->x - px;
        const float dy = t->y - py;
        // A squared distance: moves of up to 0.1 units are left alone.
        if (dx * dx + dy * dy > 0.01f) {
          t->x = px;
          t->y = py;
          world.tracker().mark_changed<core::Transform>(badge);
          mark_children_transform(world, badge);
        }
      }
      const auto* g = world.get<Geometry>(badge);
      // The shape and its bounding box are replaced together, so that what is drawn and what is
      // hit keep the same size.
      if (!kind2(g) || std::fabs(g->a - r.width) > 0.1f) {
        (void)world.insert(badge, Geometry::rounded_rect(r.width, r.height, units(10.0f, zoom, scale)));
        (void)world.insert(badge,
                           core::BoundingBox{-r.width / 2.0f, -r.height / 2.0f, r.width / 2.0f, r.height / 2.0f});
      }
      // Dividing by the zoom keeps the outline one screen pixel wide at any zoom.
      put_if_unequal(world, badge, Stroke{kBadgeStroke, 1.0f / zoom});
      put_if_unequal(world, badge, reaction_shadow(r.height));
      (void)world.insert(badge, core::ClickAction{"reaction_badge_click", badge_payload(world, sticker, emoji)});
    }
    // Runs for new badges as well, since spawn_badge does not know of the compact form.
    update_badge_children(world, badge, emoji, count, zoom, scale, compact);
    fresh.emplace_back(emoji, badge);
  }
  // Whatever was not carried over belongs to an emoji that is no longer shown. The comparison is
  // by entity, so a reused badge is not despawned here.
  for (const auto& entry : old) {
    const bool kept = std::any_of(fresh.begin(), fresh.end(), [&](const auto& f) { return f.second == entry.second; });
    if (!kept && world.alive(entry.second)) despawn_reaction_entity(world, entry.second);
  }
  // The link is fetched again after the spawns and written last. The built_ values are those
  // handle_reaction_badges compares next frame; built_count holds the number of reactions, not of
  // emoji groups.
  auto* link = world.get_mut<StickerReactionLink>(sticker);
  link->badges = std::move(fresh);
  link->built_anchor = {ex->x, ex->y};
  link->built_zoom = zoom;
  link->built_count = n;
  sync_sticker_text_reserve(world, sticker);
}

}  // namespace

// Prefers the camera's zoom, then the one seen with the pointer, and without either takes 1.
float reaction_zoom(const core::World& world) {
  float zoom = 1.0f;
  if (const auto* z = world.resources().get<core::CameraZoom>()) {
    zoom = z->zoom;
  } else if (const auto* p = world.resources().get<core::PointerTargetState>()) {
    zoom = p->zoom;
  } else {
    return 1.0f;
  }
  // NaN needs its own test, because std::max would return it unchanged here. The floor keeps
  // divisions by the zoom finite.
  return std::isnan(zoom) ? 0.01f : std::max(zoom, 0.01f);
}

// Gives the note's size and centre in the world. While a tool previews a move or resize, the
// preview wins over the stored transform, so the badges follow the gesture. A 200 x 100 note at
// scale 1.5 measures 300 x 150; the absolute value covers mirrored notes.
std::optional<ReactionExtent> sticker_reaction_extent(const core::World& world, Entity sticker,
                                                      const core::ToolState* state) {
  const auto* g = world.get<Geometry>(sticker);
  if (g == nullptr || g->kind != GeometryKind::Rect) return std::nullopt;
  std::optional<core::Transform> t;
  if (state != nullptr) t = state->preview_transform(sticker);
  if (!t) {
    if (const auto* own = world.get<core::Transform>(sticker)) t = *own;
  }
  const core::Transform tf = t.value_or(core::Transform{});
  return ReactionExtent{g->a * std::fabs(tf.scale_x), g->b * std::fabs(tf.scale_y), tf.x, tf.y};
}

// The count is dropped once full badges would shrink to less than half size.
bool reaction_compact(float width, float height, float zoom, const ReactionGroups& groups) {
  return reaction_badge_scale(width, height, zoom, groups, false) < 0.5f;
}

// Finds the largest scale, up to 0.8, at which the badges suit the note's size on screen. A 300 x
// 200 note at zoom 1 with two small counts has content 40 + 70 + 70 = 180 and 288 available, so
// the cap of 0.8 applies. At 100 x 200 it is 88 / 180 = 0.49, which calls for the compact form,
// and that then gets 88 / 136 = 0.65.
float reaction_badge_scale(float width, float height, float zoom, const ReactionGroups& groups, bool compact) {
  float content = 40.0f;
  if (!groups.empty()) {
    for (const auto& g : groups) content += badge_px(g.second, compact) + 8.0f;
  }
  const float avail = std::max(width * zoom - 12.0f, 0.0f);
  const float hs = std::min(std::min(height * zoom, avail) / 96.0f, 0.8f);
  const float scale = std::min({avail / content, hs, 0.8f});
  // NaN, infinite or non-positive results become 0, which layout_sticker takes to mean that there
  // is no room for badges.
  return std::isfinite(scale) && scale > 0.0f ? scale : 0.0f;
}

// Places the badges left to right and wraps them into rows, relative to the note's centre. For a
// width of 300, zoom 1 and scale 0.8, x0 is -145.2 and a small count is 49.6 wide, so the first
// centre is at -120.4 and the next, 56 further on, at -64.4.
std::vector<ReactionRect> reaction_badge_rects(const ReactionGroups& groups, float width, float height, float zoom,
                                               float scale, bool compact) {
  const float l = units(40.0f, zoom, scale);
  const float gap = units(8.0f, zoom, scale);
  const float pad = units(6.0f, zoom, scale);
  const float limit = width - 2.0f * pad;
  const float x0 = pad - width / 2.0f;
  // The first row overlaps the note's edge at half its height by 10 scaled pixels, and the rest of
  // the row hangs outside.
  const float y0 = height / 2.0f - units(10.0f, zoom, scale) + l / 2.0f;
  std::vector<ReactionRect> rects;
  rects.reserve(groups.size());
  float x = 0.0f;
  float row = 0.0f;
  for (const auto& g : groups) {
    const float bw = units(badge_px(g.second, compact), zoom, scale);
    // The test for x > 0 lets the first badge of a row stay even when it is wider than the limit;
    // without it such a badge would first skip an empty row.
    if (x > 0.0f && x + bw > limit) {
      x = 0.0f;
      row += l + gap;
    }
    rects.push_back({x0 + x + bw / 2.0f, y0 + row, bw, l});
    x += bw + gap;
  }
  return rects;
}

// Centres icon, gap and count as one group in the badge. With icon 29.44, font 20 and the text "3"
// at zoom 1 and scale 1, the count is 12.4 wide and the group 45.84, so the icon's centre is at
// -8.2 and the text starts at 10.52.
ReactionContentLayout reaction_badge_content_layout(std::string_view text, float icon_size, float font_size,
                                                    float zoom, float scale, bool hide_count) {
  const bool hide = hide_count || text.empty();
  const float tw = static_cast<float>(code_points(text)) * font_size * 0.62f;
  ReactionContentLayout out;
  // With the count hidden the positions keep their initial values, and no room is set aside for
  // the text.
  if (!hide) {
    const float gap = units(4.0f, zoom, scale);
    const float l = -(icon_size + gap + tw) / 2.0f;
    out.icon_x = l + icon_size / 2.0f;
    out.text_x = l + icon_size + gap;
    out.text_y = 0.36f * font_size;
  }
  // At least one font size wide, so an empty count still has a box with some area.
  out.box_width = std::max(tw, font_size);
  out.box_height = 1.2f * font_size;
  return out;
}

// Lists the names in the order of the reactions, with the user id in place of an empty display
// name. There is one name per matching entry, so repeats are kept.
std::vector<std::string> reaction_user_names(const core::World& world, Entity sticker, std::string_view emoji) {
  std::vector<std::string> names;
  const auto* r = world.get<StickerReactions>(sticker);
  if (r == nullptr) return names;
  for (const auto& entry : r->entries) {
    if (entry.emoji == emoji) names.push_back(entry.display_name.empty() ? entry.user_id : entry.display_name);
  }
  return names;
}

std::pair<std::int32_t, std::uint8_t> sticker_z_index(const core::World& world, Entity sticker) {
  const auto* z = world.get<core::ZIndex>(sticker);
  // Layer 255 is treated like a missing z index: both give z 1 on layer 1 for the badges to build
  // on.
  if (z == nullptr || z->layer == 255) return {1, 1};
  return {z->z, z->layer};
}

// Badges take no room from the text, so the row's share is set to 0 and the reserve falls back to
// the author label's share. handle_reaction_badges repeats this rule inside its walk, so the two
// must be changed together.
void sync_sticker_text_reserve(core::World& world, Entity sticker) {
  auto* link = world.get_mut<StickerReactionLink>(sticker);
  if (link == nullptr) return;
  link->reaction_row_space = 0.0f;
  const float r = std::max(link->author_label_space, 0.0f);
  auto* box = world.get_mut<plugin_text::TextBoxContent>(sticker);
  if (box == nullptr || !(std::fabs(box->reserved_bottom - r) > 0.1f)) return;
  box->reserved_bottom = r;
  box->needs_layout = true;
  world.tracker().mark_changed<plugin_text::TextBoxContent>(sticker);
}

// The children go first, followed by the entity itself.
void despawn_reaction_entity(core::World& world, Entity entity) {
  core::despawn_with_children(world, entity);
  (void)world.world_despawn(entity);
}

// The zoom must be the one from reaction_zoom or likewise above zero, since the layout divides by
// it. state may be null, and the stored transforms are then used alone.
void handle_reaction_badges(core::World& world, float zoom, const core::ToolState* state) {
  auto& tracker = world.tracker();
  // A badge outlives its note only after a despawn, which the tracker holds until the frame is drawn.
  if (!tracker.despawned.empty() || tracker.everything_changed) {
    // Collected first and despawned afterwards, so that the view is not altered while it is being
    // walked.
    std::vector<Entity> orphans;
    world.view<ReactionButtonOwner>().each([&](Entity e, const ReactionButtonOwner& owner) {
      if (!world.alive(owner.sticker)) orphans.push_back(e);
    });
    for (Entity e : orphans) {
      if (world.alive(e)) despawn_reaction_entity(world, e);
    }
  }
  // A reaction can replace another within a frame (undo, a peer's remove and add): the
  // count alone would keep the stale badges, so a change record lays the note out too.
  const auto* reactions_changed = tracker.tracker_set_for_type(ecs::component_id<StickerReactions>());
  // Names of a newly loaded atlas can change what a badge draws its emoji with.
  const std::size_t sources = icon_sources(world);
  auto& seen = world.resources().get_or_insert_with<BadgeIconSources>([] { return BadgeIconSources{}; });
  // When everything has changed the exchange is skipped and the old value stays, so the next frame
  // still sees new icon sources and lays out once more.
  const bool all_changed = tracker.everything_changed || std::exchange(seen.seen, sources) != sources;
  const bool previews = state != nullptr && !state->preview_transforms.empty();
  std::vector<Entity> stale;
  std::vector<Entity> reserved;
  // The unchanged test and the reserve check touch no structure, so they run inside the walk.
  world.view<StickerReactionLink, StickerMarker>()
      .each_with_optional<StickerReactions, Geometry, core::Transform, plugin_text::TextBoxContent>(
          [&](Entity e, StickerReactionLink& link, StickerMarker&, StickerReactions* reactions, Geometry* g,
              core::Transform* own, plugin_text::TextBoxContent* box) {
            const std::uint64_t n = reactions ? reactions->entries.size() : 0;
            // Nothing to show and nothing to clear away. A note that has just lost its last
            // reaction still has badges and goes on to the checks.
            if (n == 0 && link.badges.empty()) return;
            if (g == nullptr || g->kind != GeometryKind::Rect) return;
            std::optional<core::Transform> preview;
            if (previews) preview = state->preview_transform(e);
            const core::Transform t = preview ? *preview : (own ? *own : core::Transform{});
            const float dx = t.x - link.built_anchor[0];
            const float dy = t.y - link.built_anchor[1];
            const bool changed = all_changed || (reactions_changed != nullptr && reactions_changed->contains(e));
            // The whole test is negated so that a NaN position or zoom counts as stale. A note
            // stays as built while it has moved less than 0.1 units, the zoom differs by less than
            // 0.001 and the count is equal.
            if (!(dx * dx + dy * dy < 0.01f && std::fabs(zoom - link.built_zoom) < 0.001f && link.built_count == n) ||
                changed) {
              stale.push_back(e);
              return;
            }
            // Notes left as built still get their reserve checked, since the author label's share
            // can change without any reaction. Stale ones returned above, as layout_sticker does
            // this for them.
            link.reaction_row_space = 0.0f;
            const float r = std::max(link.author_label_space, 0.0f);
            if (box == nullptr || !(std::fabs(box->reserved_bottom - r) > 0.1f)) return;
            box->reserved_bottom = r;
            box->needs_layout = true;
            reserved.push_back(e);
          });
  // The records are made after the walk, from the list gathered in it.
  for (Entity e : reserved) tracker.mark_changed<plugin_text::TextBoxContent>(e);
  // Laying out spawns and despawns entities, so it has to wait until the view is no longer being
  // walked.
  for (Entity e : stale) layout_sticker(world, e, zoom, state);
}

}  // namespace tarvel::plugin_sticker
