// The card's world update: layout, height correction, texts and click areas.

#include <array>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/audio-element/card_layout.hpp"
#include "tarvel/plugins/audio-element/card_text.hpp"
#include "tarvel/plugins/audio-element/components.hpp"
#include "put_if_changed.hpp"
#include "tarvel/plugins/audio-element/renderer.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_audio_element {
namespace {

using nlohmann::json;
using ecs::Entity;

using Children = std::array<std::optional<Entity>, 4>;

// Gives each kind a fixed index, so two Children arrays can be compared slot by slot in
// update_world.
std::size_t slot_of(AudioChildKind kind) {
  switch (kind) {
    case AudioChildKind::PlayArea: return 0;
    case AudioChildKind::SeekArea: return 1;
    case AudioChildKind::Title: return 2;
    case AudioChildKind::Time: return 3;
  }
  return 0;
}

// Maps card space, with its origin at the top left of the unscaled card, to the world. The
// transform's position is the card's centre, so half the size is taken off first.
struct Placed {
  core::Transform t;  // the card's world transform
  float w = 0, h = 0;
  // The world point of a card-space point.
  std::array<float, 2> at(float px, float py) const {
    // Scaling comes before the turn, so it acts along the card's own axes. With w 300, px 18 and a
    // scale of 2, a is (18 - 150) × 2 = -264, which without rotation puts the point 264 left of
    // the centre.
    const float a = (px - w / 2) * t.scale_x, b = (py - h / 2) * t.scale_y;
    const float c = std::cos(t.rotation), s = std::sin(t.rotation);
    return {t.x + a * c - b * s, t.y + a * s + b * c};
  }
};

// Returns the living child of this kind or spawns one, and writes it into the caller's array,
// which update_world later stores in built_.
Entity child_for(core::World& world, Children& children, Entity card, AudioChildKind kind) {
  std::optional<Entity>& slot = children[slot_of(kind)];
  if (slot && world.alive(*slot)) return *slot;
  const Entity e = world.spawn_empty_entity();
  put_if_changed(world, e, AudioOwned{card, kind});
  // Click areas get no Parent because upsert_area gives them world coordinates. The texts are
  // parented and placed relative to the card's centre.
  const bool area = kind == AudioChildKind::PlayArea || kind == AudioChildKind::SeekArea;
  if (area) {
    put_if_changed(world, e, AudioHitTarget{card});
  } else {
    put_if_changed(world, e, core::Parent{card});
    (void)world.insert(e, core::LocalZ{1});
    world.tracker().mark_changed<core::LocalZ>(e);
  }
  (void)world.insert(e, core::NonSelectable{});
  world.tracker().mark_changed<core::NonSelectable>(e);
  slot = e;
  return e;
}

// Width and height arrive already multiplied by the card's scale, so the child's own scale stays
// 1. The box is centred on the child, and its z lies 200 above the card's in the overlay layer.
void upsert_area(core::World& world, Entity child, std::array<float, 2> centre, float width, float height,
                 float rotation, std::int32_t z, core::ClickAction action) {
  put_if_changed(world, child, core::Transform{centre[0], centre[1], 1.0f, 1.0f, rotation, 0.0f});
  put_if_changed(world, child, core::BoundingBox{-width / 2, -height / 2, width / 2, height / 2});
  put_if_changed(world, child, core::ZIndex{core::saturating_z(z, 200), core::kOverlayLayer});
  put_if_changed(world, child, std::move(action));
}

}  // namespace

// Runs in two passes: the first sorts the existing children by card and drops orphans, the second
// visits each card and rebuilds only those whose inputs differ from built_. Cards are found
// through the view, not through the span passed in.
void AudioRenderPlugin::update_world(core::World& world, std::span<const Entity>) {
  // Children of a card that is gone, or that is no card any more, go with it.
  std::unordered_map<Entity, Children> children;
  // Collected first and despawned after the walk, so the view is not altered while it is being
  // iterated.
  std::vector<Entity> orphans;
  world.view<AudioOwned>().each([&](Entity e, const AudioOwned& owned) {
    if (!world.alive(owned.card) || !world.has<AudioSource>(owned.card)) {
      orphans.push_back(e);
      return;
    }
    auto& slot = children[owned.card][slot_of(owned.kind)];
    // If two children share a card and a kind, the first one met keeps the slot.
    if (!slot) slot = e;
  });
  for (Entity e : orphans) (void)world.world_despawn(e);
  // With everything marked as changed the stored inputs prove nothing, so each card with a
  // transform is built again.
  if (world.tracker().everything_changed) built_.clear();
  const auto& changed = world.tracker().changed;

  // The entities are copied out because the loop below spawns children and inserts components.
  std::vector<Entity> cards;
  world.view<AudioSource>().each([&](Entity e, const AudioSource&) { cards.push_back(e); });
  bool playing = false;
  for (Entity card : cards) {
    const AudioPlayback* playback = world.get<AudioPlayback>(card);
    // Read before any of the skips below, so an unchanged card that is playing still keeps
    // is_animating true.
    if (playback && playback->playing) playing = true;
    if (!world.has<core::Transform>(card)) continue;
    const AudioSource& stored = *world.get<AudioSource>(card);
    const core::ZIndex z = world.get<core::ZIndex>(card) ? *world.get<core::ZIndex>(card) : core::ZIndex{};
    const float position = playback ? playback->position : 0.0f;
    const std::uint64_t id = world.entity_stable_id(card).value_or(card.to_bits());
    // The world transform is used because the click areas have no parent to carry them along when
    // an ancestor of the card moves.
    const core::Transform placement = core::world_transform(world, card).value_or(*world.get<core::Transform>(card));
    Children& mine = children[card];
    // A despawned child is missing from the view, so its slot is empty and the arrays differ. A
    // child in the changed set also forces a rebuild, which puts back what someone else altered. A
    // NaN position never equals itself, so such a card is rebuilt on each update.
    if (const auto it = built_.find(card); it != built_.end()) {
      const CardInputs& last = it->second;
      const auto in_place = [&] {
        for (const auto& child : mine)
          if (!child || (!changed.empty() && changed.contains(*child))) return false;
        return true;
      };
      if (last.position == position && last.z == z && last.id == id && last.world == placement &&
          last.children == mine && last.source == stored && in_place())
        continue;
    }
    // A copy, since the inserts below may overwrite or move the component that the reference
    // points to.
    AudioSource source = stored;

    // The layout is needed twice: the characters per line depend on the width alone, so one line
    // serves as a placeholder here, while the height needs the line count that the wrapping
    // yields.
    const WrappedTitle title =
        wrap_card_title(card_title(source.filename, source.url), audio_card_layout(source.width, 1).chars, kMaxTitleLines);
    const AudioCardLayout l = audio_card_layout(source.width, title.lines);
    // Differences of up to half a unit are left alone, so rounding does not mark the card as
    // changed. The box is centred, so a corrected card grows equally up and down.
    if (std::fabs(l.h - source.height) > 0.5f) {
      source.height = l.h;
      (void)world.insert(card, source);
      world.tracker().mark_changed<AudioSource>(card);
      (void)world.insert(card, core::BoundingBox{-l.w / 2, -l.h / 2, l.w / 2, l.h / 2});
      world.tracker().mark_changed<core::BoundingBox>(card);
    }
    const Placed placed{placement, source.width, l.h};

    json play{{"entity", id},
              {"url", source.url},
              {"duration", utils::json_f32(source.duration)},
              {"object_key", source.object_key}};
    // Adds the bar's start, unit direction and length in world units. A world point's share of the
    // bar is then its offset from the start, dotted with the direction, over the length. The
    // length keeps the sign of scale_x, so this holds for a mirrored card too.
    json seek = play;
    const auto bar_start = placed.at(l.pad, l.by);
    seek["barStartX"] = utils::json_f32(bar_start[0]);
    seek["barStartY"] = utils::json_f32(bar_start[1]);
    seek["barDirX"] = utils::json_f32(std::cos(placed.t.rotation));
    seek["barDirY"] = utils::json_f32(std::sin(placed.t.rotation));
    seek["barLen"] = utils::json_f32(l.bar_len * placed.t.scale_x);

    const float sx = placed.t.scale_x, sy = placed.t.scale_y;
    // The area is a square of 2.4 radii against the disc's 2, which leaves a margin around the
    // button. The play payload can be moved only because seek was copied from it earlier.
    upsert_area(world, child_for(world, mine, card, AudioChildKind::PlayArea), placed.at(l.cx, l.cy), 2.4f * l.r * sx,
                2.4f * l.r * sy, placed.t.rotation, z.z, core::ClickAction{"audio_play", utils::JsonBox(std::move(play))});
    // As long as the bar but a tenth of the card's width high, so a thin bar is easier to hit: 30
    // units at a width of 300.
    upsert_area(world, child_for(world, mine, card, AudioChildKind::SeekArea), placed.at(l.pad + l.bar_len / 2, l.by),
                l.bar_len * sx, 0.1f * l.w * sy, placed.t.rotation, z.z,
                core::ClickAction{"audio_seek", utils::JsonBox(std::move(seek))});

    const core::ZIndex text_z{core::saturating_z(z.z, 1), z.layer};
    // Subtracting half the card's size turns layout coordinates into offsets from the centre, as
    // the parented child needs. The font size is held to 8..60: a width of 300 gives 15.6, one of
    // 2000 would give 104 and is cut to 60.
    upsert_card_text(world, child_for(world, mine, card, AudioChildKind::Title),
                     CardText{l.text_x - l.w / 2, l.text_top + 0.78f * l.title_size - l.h / 2, title.text,
                              std::clamp(l.title_size, 8.0f, 60.0f), {0.13f, 0.14f, 0.18f, 1.0f}, l.text_w, text_z});
    // The position is among the compared inputs, so a playing card gets here on each move, but the
    // text changes only when a whole second does.
    upsert_card_text(world, child_for(world, mine, card, AudioChildKind::Time),
                     CardText{l.text_x - l.w / 2, l.text_top + l.title_h + 0.08f * l.title_size + 0.78f * l.time_size - l.h / 2,
                              card_time_text(position) + " / " + card_time_text(source.duration),
                              std::clamp(l.time_size, 7.0f, 40.0f), {0.45f, 0.46f, 0.52f, 1.0f}, l.text_w, text_z});
    // Stores the source with its corrected height, equal to what the world now holds, and the
    // children just filled in; otherwise the next update would see a difference and build the card
    // again.
    built_.insert_or_assign(card, CardInputs{std::move(source), position, z, id, placement, mine});
  }
  // Entries of cards that are gone.
  if (built_.size() > cards.size())
    std::erase_if(built_, [&](const auto& entry) { return !world.has<AudioSource>(entry.first); });
  any_playing_ = playing;
}

}  // namespace tarvel::plugin_audio_element
