// The card's world update: its play action and its two texts.

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_transform.hpp"
#include "tarvel/plugins/audio-element/card_text.hpp"
#include "tarvel/plugins/video-element/card_layout.hpp"
#include "tarvel/plugins/video-element/components.hpp"
#include "tarvel/plugins/video-element/renderer.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_video_element {
namespace {

using nlohmann::json;
using ecs::Entity;

// The texts found or made for one card during a single update; an empty slot means the card has no
// such text yet. Every kind other than Title maps to the duration slot.
struct Texts {
  std::optional<Entity> title, duration;
  std::optional<Entity>& of(VideoChildKind kind) { return kind == VideoChildKind::Title ? title : duration; }
};

// Returns the card's text of this kind, spawning it when the slot is empty or its entity is dead.
// The new entity is stored back through the reference into texts, so the CardInputs recorded at
// the end of the update hold its id.
Entity text_child(core::World& world, Texts& texts, Entity card, VideoChildKind kind) {
  std::optional<Entity>& slot = texts.of(kind);
  if (slot && world.alive(*slot)) return *slot;
  // Each insert below is paired with an explicit mark in the tracker. VideoOwned is what later
  // updates find the text by; Parent ties it to the card.
  const Entity e = world.spawn_empty_entity();
  (void)world.insert(e, VideoOwned{card, kind});
  world.tracker().mark_changed<VideoOwned>(e);
  (void)world.insert(e, core::Parent{card});
  world.tracker().mark_changed<core::Parent>(e);
  (void)world.insert(e, core::NonSelectable{});
  world.tracker().mark_changed<core::NonSelectable>(e);
  (void)world.insert(e, core::LocalZ{1});
  world.tracker().mark_changed<core::LocalZ>(e);
  slot = e;
  return e;
}

// Width and height are the drawn size, so they take the scale without its sign: a 320 wide card
// mirrored at scale -2 reports width 640, while scaleX still says -2. There is no z in here, so
// restacking a card leaves its payload equal.
json play_payload(std::uint64_t id, const VideoSource& s, const core::Transform& t) {
  return json{{"entity", id},
              {"url", s.url},
              {"poster_url", s.poster_url},
              {"object_key", s.object_key},
              {"duration", utils::json_f32(s.duration)},
              {"centerX", utils::json_f32(t.x)},
              {"centerY", utils::json_f32(t.y)},
              {"width", utils::json_f32(std::fabs(t.scale_x) * s.width)},
              {"height", utils::json_f32(std::fabs(t.scale_y) * s.height)},
              {"scaleX", utils::json_f32(t.scale_x)},
              {"scaleY", utils::json_f32(t.scale_y)},
              {"rotation", utils::json_f32(t.rotation)}};
}

}  // namespace

// Works on the whole world in a fixed order: leave early if nothing relevant changed, collect the
// existing texts and drop orphaned ones, strip actions from former cards, rebuild reach_, then
// refresh each card unless its inputs match those in built_. The early exit relies on acted_,
// built_ and reach_ as the previous full pass left them.
void VideoRenderPlugin::update_world(core::World& world, std::span<const Entity>) {
  // A frame whose changes reach no card, none of their texts and none of the frames they sit in
  // leaves every card as it is: the update comes for any move on the board.
  const auto& tracker = world.tracker();
  // An empty built_ forces the full pass, so the first cards get built. Any despawn forces it too.
  // acted_ is asked as well because a card that has just lost its VideoSource is no longer
  // recognised by has<VideoSource>.
  if (!built_.empty() && !tracker.everything_changed && tracker.despawned.empty() &&
      std::ranges::none_of(tracker.changed, [&](Entity e) {
        return world.has<VideoSource>(e) || world.has<VideoOwned>(e) || acted_.contains(e) || reach_.contains(e);
      }))
    return;
  // Texts of a card that is gone, or that is no card any more, go with it.
  std::unordered_map<Entity, Texts> texts;
  // Orphans are gathered first and despawned after the loop, so the world is not altered while the
  // view is being walked.
  std::vector<Entity> orphans;
  world.view<VideoOwned>().each([&](Entity e, const VideoOwned& owned) {
    if (!world.alive(owned.card) || !world.has<VideoSource>(owned.card)) {
      orphans.push_back(e);
      return;
    }
    auto& slot = texts[owned.card].of(owned.kind);
    // The first text met of a kind takes the slot; a later one of the same kind does not replace
    // it.
    if (!slot) slot = e;
  });
  for (Entity e : orphans) (void)world.world_despawn(e);
  // A card that lost its source while it stays alive keeps no play action.
  for (Entity e : acted_) {
    if (!world.alive(e) || world.has<VideoSource>(e)) continue;
    // The name is checked because something else may have put its own action on the entity since;
    // only "video_play" is taken away.
    if (const auto* a = world.get<core::ClickAction>(e); a && a->action == "video_play") {
      (void)world.remove<core::ClickAction>(e);
      world.tracker().mark_changed<core::ClickAction>(e);
    }
  }
  // Filled again below, also for cards that are skipped as unchanged.
  acted_.clear();
  if (world.tracker().everything_changed) built_.clear();
  const auto& changed = world.tracker().changed;

  // The cards are listed before any work on them, since that work inserts components and spawns
  // texts.
  std::vector<Entity> cards;
  world.view<VideoSource>().each([&](Entity e, const VideoSource&) { cards.push_back(e); });
  reach_.clear();
  for (Entity card : cards) {
    const auto* p = world.get<core::Parent>(card);
    // The walk up the parents stops at the depth limit or at a frame already in reach_, which also
    // ends a cycle. With cards A and B both in frame F inside G, A adds F and G, and B stops at F.
    for (std::size_t depth = 0; p && depth < core::kMaxParentDepth && reach_.insert(p->entity).second; ++depth)
      p = world.get<core::Parent>(p->entity);
  }
  for (Entity card : cards) {
    const auto* own = world.get<core::Transform>(card);
    if (own == nullptr) continue;
    const VideoSource& stored = *world.get<VideoSource>(card);
    const core::ZIndex z = world.get<core::ZIndex>(card) ? *world.get<core::ZIndex>(card) : core::ZIndex{};
    // The payload and the comparison use the placement in the world, so moving an enclosing frame
    // refreshes the card although its own Transform is unchanged.
    const core::Transform placed = core::world_transform(world, card).value_or(*own);
    // Peers know the card by its stable id; the entity's local bits stand in only when it has
    // none.
    const std::uint64_t id = world.entity_stable_id(card).value_or(card.to_bits());
    Texts& mine = texts[card];
    // The card is skipped only if every input equals the last build, both texts exist and neither
    // they nor the card were touched, and the play action is still in place. Dropping one of these
    // tests would let an outside edit of a text or of the action persist.
    if (const auto it = built_.find(card); it != built_.end()) {
      const CardInputs& last = it->second;
      const auto* current = world.get<core::ClickAction>(card);
      const auto untouched = [&](Entity e) { return changed.empty() || !changed.contains(e); };
      if (last.z == z && last.id == id && last.world == placed && last.title == mine.title &&
          last.duration == mine.duration && mine.title && mine.duration && untouched(*mine.title) &&
          untouched(*mine.duration) && untouched(card) && current && current->action == "video_play" &&
          last.source == stored) {
        // acted_ was emptied above; without this a skipped card that later loses its source would
        // keep its play action.
        acted_.insert(card);
        continue;
      }
    }
    // A copy, because the inserts and spawns below change the world that stored refers into.
    const VideoSource source = stored;

    core::ClickAction action{"video_play", utils::JsonBox(play_payload(id, source, placed))};
    // Written only when different, so a change of z or filename alone does not mark the
    // ClickAction as changed.
    if (const auto* current = world.get<core::ClickAction>(card); !current || !(*current == action)) {
      (void)world.insert(card, std::move(action));
      world.tracker().mark_changed<core::ClickAction>(card);
    }
    acted_.insert(card);

    const VideoCardLayout l = video_card_layout(source.width, source.height);
    using plugin_audio_element::CardText;
    plugin_audio_element::upsert_card_text(
        world, text_child(world, mine, card, VideoChildKind::Title),
        CardText{l.title_x, l.title_y, plugin_audio_element::card_title(source.filename, source.url), l.title_size,
                 {0.13f, 0.14f, 0.18f, 1.0f}, l.title_width, core::ZIndex{core::saturating_z(z.z, 1), z.layer}});
    // The title takes offset 1 in the card's own layer, the duration offset 201 in the overlay
    // layer.
    plugin_audio_element::upsert_card_text(
        world, text_child(world, mine, card, VideoChildKind::Duration),
        CardText{l.duration_x, l.duration_y, plugin_audio_element::card_time_text(source.duration), l.duration_size,
                 {1.0f, 1.0f, 1.0f, 1.0f}, l.duration_width,
                 core::ZIndex{core::saturating_z(z.z, 201), core::kOverlayLayer}});
    // Recorded last, after text_child has filled both slots; recorded earlier, a new card's empty
    // slots would fail the next comparison and build it again.
    built_.insert_or_assign(card, CardInputs{source, z, id, placed, mine.title, mine.duration});
  }
  // Entries of cards that are gone.
  if (built_.size() > cards.size())
    std::erase_if(built_, [&](const auto& entry) { return !world.has<VideoSource>(entry.first); });
}

}  // namespace tarvel::plugin_video_element
