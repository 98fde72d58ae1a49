/*
 * Draws every embed as a card made of child entities and keeps its click action in step with the
 * world. update_world picks either a full pass or just the changed entities, then runs build_card
 * and refresh_action on them; an entity whose Transform alone changed gets only the action. The
 * maps owned_, known_, built_ and actions_ carry state between updates: the children by embed and
 * slot, the embeds seen, and the inputs of the last build and the last action. Children also carry
 * an IframeOwned component, from which a full pass restores owned_.
 */
#include "tarvel/plugins/iframe-element/preview.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/bounding_box_write.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/write_if_changed.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/iframe-element/layout.hpp"
#include "tarvel/plugins/iframe-element/register.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/write_if_changed.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace tarvel::plugin_iframe_element {
namespace {

using ecs::Entity;
using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;
using plugin_shape_element::Shadow;
using plugin_shape_element::Stroke;
using plugin_text::TextBoxContent;

core::Transform at(float x, float y, float sx = 1, float sy = 1, float r = 0) { return {x, y, sx, sy, r, 0.0f}; }
core::BoundingBox half(float a, float b) { return {-a, -b, a, b}; }

// Wraps the text in one paragraph with one span, the form that label_bold expects when it reads
// the weight back.
std::vector<plugin_text::TextBlock> label_blocks(const std::string& text, bool bold) {
  plugin_text::TextSpan span{text, {}};
  span.style.bold = bold;
  return {plugin_text::Paragraph{{std::move(span)}}};
}

// Content of another shape counts as not bold, so sync_label rebuilds it when a bold label is
// wanted.
bool label_bold(const TextBoxContent& c) {
  if (c.blocks.size() != 1) return false;
  const auto* p = std::get_if<plugin_text::Paragraph>(&c.blocks[0]);
  return p && p->spans.size() == 1 && p->spans[0].style.bold;
}

// The negated comparison makes NaN count as different. Differences up to 0.1 are ignored, so tiny
// size changes do not cause a new text layout.
bool apart(float a, float b) { return !(std::fabs(a - b) <= 0.1f); }

// The box is passed apart from the geometry and has to be kept in agreement with it by the caller.
// The setters write on change, so repeating a build with equal values is cheap.
void shape(core::World& world, Entity e, const core::Transform& t, const Geometry& g, const Fill& fill,
           const core::BoundingBox& box, std::int32_t z) {
  core::set_transform_if_changed(world, e, t);
  plugin_shape_element::set_geometry_if_changed(world, e, g);
  plugin_shape_element::set_fill_if_changed(world, e, fill);
  core::set_bounding_box_if_changed(world, e, box);
  core::set_z_index_if_changed(world, e, core::ZIndex{z, core::kNormalLayer});
}

void image(core::World& world, Entity e, const core::Transform& t, plugin_image_element::ImageSource source,
           std::int32_t z) {
  core::set_transform_if_changed(world, e, t);
  // The bounding box follows from the source's own width and height, centred on the child's
  // origin.
  core::set_bounding_box_if_changed(world, e, half(source.width / 2, source.height / 2));
  plugin_image_element::set_image_source_if_changed(world, e, source);
  core::set_z_index_if_changed(world, e, core::ZIndex{z, core::kNormalLayer});
}

}  // namespace

std::string_view IframeRenderPlugin::id() const { return kPluginId; }

std::vector<ecs::ComponentId> IframeRenderPlugin::watched_component_types() const {
  static const std::vector<ecs::ComponentId> types{ecs::component_id<IframeSource>(), ecs::component_id<core::Transform>(),
                                                   ecs::component_id<core::ZIndex>()};
  return types;
}

// Gives the local scale that cancels an uneven or mirrored embed scale, so the badge keeps its
// proportions. With a world scale of (2, 0.5) the smaller side is 0.5 and the result is (0.25, 1),
// which multiplies out to 0.5 on both axes. With (-2, 1) the result is (-0.5, 1), which also
// undoes the mirroring.
std::pair<float, float> badge_scale(const core::World& world, Entity embed) {
  const core::Transform t = core::world_transform(world, embed).value_or(core::Transform{});
  // Guards the divisions below. The negated form sends NaN here too, along with zero and near-zero
  // scales.
  if (!(std::fabs(t.scale_x) >= 0.0001f) || !(std::fabs(t.scale_y) >= 0.0001f)) return {1.0f, 1.0f};
  const float s = std::min(std::fabs(t.scale_x), std::fabs(t.scale_y));
  return {s / t.scale_x, s / t.scale_y};
}

// Finds or creates the single child for this embed and slot. A new child gets no geometry or
// content here; the caller must fill it in.
Entity IframeRenderPlugin::owned_child(core::World& world, Entity embed, IframeSlot slot) {
  if (auto it = owned_.find({embed, slot}); it != owned_.end()) return it->second;
  // IframeOwned records owner and slot on the entity itself, which is what lets update_world
  // recover the map from the world alone.
  const Entity e = world.spawn_empty_entity();
  (void)world.insert(e, IframeOwned{embed, slot});
  (void)world.insert(e, core::NonSelectable{});
  (void)world.insert(e, core::LocalZ{static_cast<std::int32_t>(slot)});
  (void)world.insert(e, core::Parent{embed});
  owned_[{embed, slot}] = e;
  return e;
}

void IframeRenderPlugin::remove_owned_child(core::World& world, Entity embed, IframeSlot slot) {
  auto it = owned_.find({embed, slot});
  if (it == owned_.end()) return;
  const Entity child = it->second;
  // With the entry gone, update_world no longer matches this child against the despawned list and
  // does not start a full pass for it. The entity was copied out first because erasing invalidates
  // the iterator.
  owned_.erase(it);
  core::despawn_recursive(world, child);
}

void IframeRenderPlugin::drop_children(core::World& world, Entity embed) {
  for (std::size_t slot = 0; slot < kIframeSlotCount; ++slot) remove_owned_child(world, embed, IframeSlot(slot));
  // Forgetting the build inputs makes a later build_card start afresh instead of returning early.
  built_.erase(embed);
}

// Checks both directions: a wanted child that is absent or dead fails, and so does a child present
// in a slot this source does not use. The conditions must match the branches in build_card, or the
// early return there would never be taken or would hide a missing part.
bool IframeRenderPlugin::children_complete(const core::World& world, Entity e, const IframeSource& s) const {
  for (std::size_t slot = 0; slot < kIframeSlotCount; ++slot) {
    const auto which = IframeSlot(slot);
    // The image slot shows the preview or, without one, a larger favicon, so either address is
    // enough to want it.
    const bool wanted = which == IframeSlot::Image     ? !s.preview_url.empty() || !s.favicon_url.empty()
                        : which == IframeSlot::Favicon ? !s.favicon_url.empty()
                        : which == IframeSlot::Pupil   ? s.kind == IframeKind::Site
                                                       : true;
    const auto it = owned_.find({e, which});
    if (wanted != (it != owned_.end()) || (wanted && !world.alive(it->second))) return false;
  }
  return true;
}

// Creates or updates one line of text, with x and y as the centre of a w by h box. An existing box
// is compared field by field, so an unchanged label is neither laid out again nor marked as
// changed.
void IframeRenderPlugin::sync_label(core::World& world, Entity embed, IframeSlot slot, float x, float y, float w, float h,
                                    const std::string& text, float size, const std::array<float, 4>& colour,
                                    std::int32_t z, bool bold) {
  const Entity child = owned_child(world, embed, slot);
  if (!world.has<plugin_text::TextBoxLinks>(child)) (void)world.insert(child, plugin_text::TextBoxLinks{});
  core::set_transform_if_changed(world, child, at(x, y));
  core::set_bounding_box_if_changed(world, child, half(w / 2, h / 2));
  core::set_z_index_if_changed(world, child, core::ZIndex{z, core::kNormalLayer});
  const plugin_text::Colour c{colour[0], colour[1], colour[2], colour[3]};
  if (auto* box = world.get_mut<TextBoxContent>(child)) {
    bool changed = false;
    if (plugin_text::blocks_to_plain_text(box->blocks) != text || label_bold(*box) != bold) {
      box->blocks = label_blocks(text, bold);
      changed = true;
    }
    if (apart(box->box_width, w)) box->box_width = w, changed = true;
    if (!box->box_height || apart(*box->box_height, h)) box->box_height = h, changed = true;
    // Only the authored size is compared. A base_font_size that differs by itself is left alone,
    // and both are reset together when the wanted size changes.
    if (apart(box->authored_base_font_size, size)) {
      box->authored_base_font_size = size;
      box->base_font_size = size;
      changed = true;
    }
    if (!(box->color == c)) box->color = c, changed = true;
    // These settings are the same for each label, so one deviation restores the whole group.
    const bool settings = box->alignment != plugin_text::TextAlign::Left || box->padding != 0.0f ||
                          !box->centered || box->vertical_align != plugin_text::VerticalAlign::Center ||
                          !box->overflow_clip || !box->single_line;
    if (settings) {
      box->alignment = plugin_text::TextAlign::Left;
      box->padding = 0.0f;
      box->centered = true;
      box->center = {0.0f, 0.0f};
      box->vertical_align = plugin_text::VerticalAlign::Center;
      box->overflow_clip = true;
      box->single_line = true;
      changed = true;
    }
    // The fields were written in place through the pointer, so the layout request and the change
    // mark have to be set by hand.
    if (changed) {
      box->needs_layout = true;
      world.tracker().mark_changed<TextBoxContent>(child);
    }
    return;
  }
  TextBoxContent box = plugin_text::text_box_content_new(w);
  box.base_font_size = size;
  box.authored_base_font_size = size;
  box.color = c;
  box.box_height = h;
  box.padding = 0.0f;
  box.alignment = plugin_text::TextAlign::Left;
  box.vertical_align = plugin_text::VerticalAlign::Center;
  box.overflow_clip = true;
  box.single_line = true;
  box.centered = true;
  box.center = {0.0f, 0.0f};
  box.needs_layout = true;
  box.blocks = label_blocks(text, bold);
  (void)world.insert(child, std::move(box));
  world.tracker().mark_changed<TextBoxContent>(child);
}

// Brings the children in line with the source, z and badge scale. Child positions are relative to
// the embed's centre. Optional slots are removed when their content is gone, and slots in use are
// updated in place.
void IframeRenderPlugin::build_card(core::World& world, Entity e) {
  const std::int32_t z = world.get<core::ZIndex>(e) ? world.get<core::ZIndex>(e)->z : 1;
  const std::pair<float, float> badge_at = badge_scale(world, e);
  // Equal inputs are not enough to skip the work: a child may have been despawned from outside, so
  // the children are checked as well.
  if (auto it = built_.find(e); it != built_.end() && it->second.source == *world.get<IframeSource>(e) &&
                                it->second.z == z && it->second.badge == badge_at &&
                                children_complete(world, e, it->second.source)) {
    return;
  }
  // A copy, so that the values stay put while children are spawned and components inserted below.
  const IframeSource s = *world.get<IframeSource>(e);
  built_.insert_or_assign(e, BuildInputs{s, z, badge_at});
  const EmbedLayout l = embed_layout(s.width, s.height);
  // Offsets 0 to 5 stack the parts on the embed's z: card, body, image and labels, badge and
  // favicon, glyph, pupil.
  const auto zk = [&](std::int32_t k) { return core::saturating_z(z, k); };
  core::set_bounding_box_if_changed(world, e, half(l.w / 2, l.h / 2));

  const Entity card = owned_child(world, e, IframeSlot::Card);
  shape(world, card, at(0, 0), Geometry::rounded_rect(l.w, l.h, l.u), Fill::solid({1, 1, 1, 1}), half(l.w / 2, l.h / 2),
        zk(0));
  plugin_shape_element::set_stroke_if_changed(world, card, Stroke{{0.82f, 0.84f, 0.87f, 1}, std::max(0.003f * l.m, 1.0f)});
  plugin_shape_element::set_shadow_if_changed(
      world, card, Shadow{{0.05f, 0.07f, 0.12f, 0.1f}, 0, 0.008f * l.m, 0.018f * l.m, 0.8f, 1});

  shape(world, owned_child(world, e, IframeSlot::Body), at(0, l.body_y),
        Geometry::rounded_rect(l.body_w, l.body_h, 0.016f * l.m), Fill::solid({0.94f, 0.95f, 0.97f, 1}),
        half(l.body_w / 2, l.body_h / 2), zk(1));

  // A preview fills the body. A favicon standing in for it is a centred square of 0.36 of the
  // shorter side, 33.84 on a 172 by 94 body. With neither, a child left from an earlier source
  // must go.
  if (!s.preview_url.empty()) {
    image(world, owned_child(world, e, IframeSlot::Image), at(0, l.body_y),
          {s.preview_url, s.preview_object_key, "", l.body_w, l.body_h, 0.016f * l.m}, zk(2));
  } else if (!s.favicon_url.empty()) {
    const float side = 0.36f * std::min(l.body_w, l.body_h);
    image(world, owned_child(world, e, IframeSlot::Image), at(0, l.body_y), {s.favicon_url, "", "", side, side, 0.16f * side},
          zk(2));
  } else {
    remove_owned_child(world, e, IframeSlot::Image);
  }
  const bool icon = !s.favicon_url.empty();
  if (icon) {
    // Shares its centre line with the subtitle, 0.3 of the caption above the card's lower edge.
    image(world, owned_child(world, e, IframeSlot::Favicon), at(2 * l.pad - l.w / 2 + l.fs / 2, l.h / 2 - 0.3f * l.cap),
          {s.favicon_url, "", "", l.fs, l.fs, 0.16f * l.fs}, zk(3));
  } else {
    remove_owned_child(world, e, IframeSlot::Favicon);
  }

  // Leaves two pads on both sides, so a 180 wide card with pad 4 has 164 for the title. The floor
  // of 1 keeps the width positive on tiny cards.
  const float lw = std::max(l.w - 4 * l.pad, 1.0f);
  sync_label(world, e, IframeSlot::Title, 2 * l.pad - l.w / 2 + lw / 2, l.h / 2 - l.cap + 0.27f * l.cap, lw, 0.34f * l.cap,
             s.title.empty() ? s.url : s.title, 0.22f * l.cap, {0.16f, 0.16f, 0.18f, 1}, zk(2), true);
  // The subtitle moves right by the icon plus one pad and narrows by the same amount, so its right
  // edge still lines up with the title's. With pad 4 and fs 14 the shift is 18 and the width 146.
  const float g = icon ? l.pad + l.fs : 0.0f;
  const float lw2 = std::max(l.w - 4 * l.pad - g, 1.0f);
  sync_label(world, e, IframeSlot::Subtitle, 2 * l.pad - l.w / 2 + g + lw2 / 2, l.h / 2 - 0.3f * l.cap, lw2,
             0.27f * l.cap, s.provider.empty() ? s.url : s.provider, 0.16f * l.cap, {0.42f, 0.44f, 0.48f, 1}, zk(2),
             false);

  // The scale correction is applied to badge, glyph and pupil alike, so they stay aligned on an
  // unevenly scaled card.
  const auto [bx, by] = badge_at;
  const float c = l.badge;
  const Entity badge = owned_child(world, e, IframeSlot::Badge);
  shape(world, badge, at(0, l.body_y, bx, by), Geometry::circle(c / 2), Fill::solid({1, 1, 1, 0.88f}), half(c / 2, c / 2),
        zk(3));
  plugin_shape_element::set_shadow_if_changed(world, badge, Shadow{{0, 0, 0, 0.14f}, 0, 0.04f * c, 0.1f * c, 0.8f, 1});

  const Entity glyph = owned_child(world, e, IframeSlot::BadgeIcon);
  if (world.has<TextBoxContent>(glyph) || world.has<plugin_text::TextBoxLinks>(glyph)) {
    core::despawn_with_children(world, glyph);
    (void)world.remove<TextBoxContent>(glyph);
    (void)world.remove<plugin_text::TextBoxLinks>(glyph);
  }
  (void)world.remove<Shadow>(glyph);
  // A site shows an eye: an ellipse with a transparent fill and a dark outline, plus a filled
  // pupil. A video shows a triangle given a quarter turn. The glyph entity is shared by both
  // kinds, so the video branch has to take off the outline and the pupil that a former site left
  // behind.
  if (s.kind == IframeKind::Site) {
    shape(world, glyph, at(0, l.body_y, bx, by), Geometry::ellipse(0.21f * c, 0.125f * c), Fill::solid({1, 1, 1, 0}),
          half(0.21f * c, 0.125f * c), zk(4));
    // Kept when equal: taking it off and on again would mark the outline as made anew.
    plugin_shape_element::set_stroke_if_changed(world, glyph, Stroke{{0.12f, 0.14f, 0.18f, 1}, std::max(0.035f * c, 1.0f)});
    const Entity pupil = owned_child(world, e, IframeSlot::Pupil);
    (void)world.remove<Stroke>(pupil);
    shape(world, pupil, at(0, l.body_y, bx, by), Geometry::circle(0.06f * c), Fill::solid({0.12f, 0.14f, 0.18f, 1}),
          half(0.06f * c, 0.06f * c), zk(5));
  } else {
    (void)world.remove<Stroke>(glyph);
    remove_owned_child(world, e, IframeSlot::Pupil);
    shape(world, glyph, at(0, l.body_y, bx, by, 1.5707964f), Geometry::sized(GeometryKind::Triangle, 0.34f * c, 0.34f * c),
          Fill::solid({0.05f, 0.05f, 0.06f, 1}), half(0.17f * c, 0.17f * c), zk(4));
  }
}

// The payload is a snapshot of what it is built from; a build that finds those unchanged (a
// full pass over a still board) keeps the action instead of writing its JSON again.
void IframeRenderPlugin::refresh_action(core::World& world, Entity e) {
  const IframeSource& source = *world.get<IframeSource>(e);
  const core::Transform placed = core::world_transform(world, e).value_or(core::Transform{});
  // Uses the same fallback as iframe_activate_action, so the comparison is made with the id that
  // the payload would hold.
  const std::uint64_t id = world.entity_stable_id(e).value_or(e.to_bits());
  auto it = actions_.find(e);
  // The component itself is checked too, so an action removed by other code is put back even
  // though its inputs are unchanged.
  if (it != actions_.end() && it->second.placed == placed && it->second.id == id && it->second.source == source &&
      world.has<core::ClickAction>(e))
    return;
  (void)world.insert(e, iframe_activate_action(world, e, source));
  actions_.insert_or_assign(e, ActionInputs{source, placed, id});
}

// Ends with each embed having a card and an action, and with none left for entities that stopped
// being embeds. The entity span is ignored; the change tracker decides what to visit.
void IframeRenderPlugin::update_world(core::World& world, std::span<const Entity>) {
  const core::ChangeTracker& tracker = world.tracker();
  bool full = tracker.everything_changed;
  // Losing an embed or one of its children forces a full pass. For a lost child, owned_ is then
  // read back without it, children_complete fails, and build_card spawns a replacement.
  for (const Entity gone : tracker.despawned) {
    if (full) break;
    if (known_.contains(gone)) full = true;
    for (const auto& [key, child] : owned_) {
      if (child == gone) {
        full = true;
        break;
      }
    }
  }
  std::vector<Entity> changed, moved;
  if (full) {
    // Rebuilt from the components, because after such a change the cached entities may no longer
    // exist.
    owned_.clear();
    world.view<IframeOwned>().each([&](Entity e, const IframeOwned& o) { owned_[{o.owner, o.slot}] = e; });
    known_.clear();
    world.view<IframeSource>().each([&](Entity e, const IframeSource&) { known_.insert(e); });
    // The list is a separate copy, so the loop below can insert into known_ while walking it.
    changed.assign(known_.begin(), known_.end());
    // An entity that lost its source while alive keeps no stale action either.
    std::vector<Entity> stale;
    world.view<core::ClickAction>().each([&](Entity e, const core::ClickAction& a) {
      if (a.action == "iframe_activate" && !world.has<IframeSource>(e)) stale.push_back(e);
    });
    for (const Entity e : stale) (void)world.remove<core::ClickAction>(e);
    std::erase_if(actions_, [&](const auto& entry) { return !known_.contains(entry.first); });
    std::erase_if(built_, [&](const auto& entry) { return !known_.contains(entry.first); });
  } else {
    const std::array<ecs::ComponentId, 2> types{ecs::component_id<IframeSource>(), ecs::component_id<core::ZIndex>()};
    tracker.changed_entities_for_types(types, changed);
    // Keeps an entity without a source if it was a known embed, since that one still needs its
    // card and action taken down.
    std::erase_if(changed, [&](Entity e) { return !world.has<IframeSource>(e) && !known_.contains(e); });
    const std::array<ecs::ComponentId, 1> place{ecs::component_id<core::Transform>()};
    tracker.changed_entities_for_types(place, moved);
    std::erase_if(moved, [&](Entity e) { return !world.has<IframeSource>(e); });
  }
  if (changed.empty() && moved.empty() && !full) return;
  for (const Entity e : changed) {
    // Reached from the incremental path alone, as a full pass lists just the entities that have a
    // source. There the orphaned children are handled by the sweep at the end.
    if (!world.has<IframeSource>(e)) {
      drop_children(world, e);
      if (world.remove<core::ClickAction>(e)) world.tracker().mark_changed<core::ClickAction>(e);
      known_.erase(e);
      actions_.erase(e);
      continue;
    }
    build_card(world, e);
    refresh_action(world, e);
    known_.insert(e);
  }
  // An entity that was also in the first list finds its inputs equal here and keeps the action
  // just written.
  for (const Entity e : moved) refresh_action(world, e);
  if (!full) return;
  // Despawns children whose owner is no longer an embed. The iterator moves on through erase
  // before the child is despawned.
  for (auto it = owned_.begin(); it != owned_.end();) {
    if (known_.contains(it->first.first)) {
      ++it;
      continue;
    }
    const Entity child = it->second;
    it = owned_.erase(it);
    core::despawn_recursive(world, child);
  }
}

}  // namespace tarvel::plugin_iframe_element
