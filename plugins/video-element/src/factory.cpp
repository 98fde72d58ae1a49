/*
 * Turns "video.source" JSON into a card's components and back. The factory sends both insert and
 * set through read_video_card, with set adding a placement step, and both of its JSON forms come
 * from write_video_card, so there is one reader and one writer to keep in agreement. Removal also
 * takes off the play action that VideoRenderPlugin::update_world puts on cards. The two behaviour
 * entries pair a component test with the media behaviours shared with the audio element.
 */
#include "tarvel/plugins/video-element/factory.hpp"

#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/plugins/audio-element/media_card.hpp"
#include "tarvel/plugins/audio-element/media_card_parts.hpp"
#include "tarvel/plugins/video-element/components.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_video_element {
namespace {

using nlohmann::json;

constexpr std::string_view kKey = "video.source";

// The first key when present (a non-string gives ""), else the second.
std::string string_property(const json& j, std::string_view first, std::string_view second = {}) {
  const json* v = utils::json_member(j, first);
  // Only an absent first key falls through to the second: {"poster_url": 7, "posterUrl": "p.png"}
  // gives "", not "p.png".
  if (v == nullptr && !second.empty()) v = utils::json_member(j, second);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

class VideoSourceFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kKey; }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return read_video_card(world, e, j);
  }
  // The read comes first, so a rejected JSON returns before the card is moved. If the placement
  // fails instead, the new source is already in the world and the error is reported as one of the
  // transform.
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    if (auto r = read_video_card(world, e, j); !r) return r;
    if (auto r = core::place_at_own_position(world, e, core::element_placement_from_json(j)); !r)
      return plugin_audio_element::media_insert_failed("transform", r.error());
    return {};
  }
  // Texts still owned by the entity go at the next update_world, which despawns those whose card
  // has no VideoSource.
  core::ApplyResult remove(core::World& world, core::Entity e) const override {
    plugin_audio_element::remove_media_card<VideoSource>(world, e);
    // The play action belongs to the card; an entity that stays alive without it plays nothing.
    if (const auto* a = world.get<core::ClickAction>(e); a && a->action == "video_play") {
      (void)world.remove<core::ClickAction>(e);
      world.tracker().mark_changed<core::ClickAction>(e);
    }
    return {};
  }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override {
    return write_video_card(world, e);
  }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return write_video_card(world, e);
  }
  std::optional<std::string_view> element_type() const override { return "video"; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{kKey};
  }
};

bool is_hit_target(const core::World& world, core::Entity e) { return world.has<VideoHitTarget>(e); }

}  // namespace

// VideoSource alone decides; an entity without a Transform still counts, though write_video_card
// gives none for it.
bool is_video_card(const core::World& world, core::Entity e) { return world.has<VideoSource>(e); }

// Everything is parsed into a local record and handed to the world in the last step, so a missing
// url returns with the entity untouched. url is the only required key; an absent text becomes
// empty and an absent duration 0, meaning unknown.
core::ApplyResult read_video_card(core::World& world, core::Entity e, const json& j) {
  VideoSource source;
  if (auto url = utils::json_string_member(j, "url")) {
    source.url = std::move(*url);
  } else {
    return std::unexpected(core::ApplyError::parse_error("Missing video url"));
  }
  // Both spellings of the poster keys are accepted, with snake_case winning when both are present.
  source.poster_url = string_property(j, "poster_url", "posterUrl");
  source.object_key = string_property(j, "object_key");
  source.poster_object_key = string_property(j, "poster_object_key", "posterObjectKey");
  source.filename = string_property(j, "filename");
  // Numbers not finite as f32 (NaN, ±Infinity, 1e39) count as absent: a peer's NaN must not
  // reach the bounds or the layout.
  source.duration = utils::json_number_or(j, "duration", 0.0f);
  // Sets width and height on source, which starts at 320 by 180, so it has to run before source is
  // moved from below.
  plugin_audio_element::read_media_card_size(j, source);
  return plugin_audio_element::insert_media_card(world, e, j, std::move(source), "video source", "video");
}

std::optional<json> write_video_card(const core::World& world, core::Entity e) {
  const auto* s = world.get<VideoSource>(e);
  const auto* t = world.get<core::Transform>(e);
  if (!s || !t) return std::nullopt;
  // Only the snake_case names are written. They are the ones read_video_card tries first, so the
  // output reads back to an equal VideoSource; a field added to the record has to be added in both
  // places.
  json out{{"type", kKey},
           {"url", s->url},
           {"poster_url", s->poster_url},
           {"object_key", s->object_key},
           {"poster_object_key", s->poster_object_key},
           {"filename", s->filename},
           {"duration", utils::json_f32(s->duration)},
           {"width", utils::json_f32(s->width)},
           {"height", utils::json_f32(s->height)}};
  // Adds the position and stacking keys to the same flat object; the ZIndex pointer may be null,
  // as a card need not have one.
  core::write_element_placement(out, *t, world.get<core::ZIndex>(e));
  return out;
}

// Needs no Transform, unlike write_video_card, and leaves out the poster, size and position.
std::optional<json> video_element_props(const core::World& world, core::Entity e) {
  const auto* s = world.get<VideoSource>(e);
  if (!s) return std::nullopt;
  return json{{"url", s->url},
              {"object_key", s->object_key},
              {"filename", s->filename},
              {"duration", utils::json_f32(s->duration)}};
}

std::unique_ptr<core::ComponentFactory> make_video_source_factory() { return std::make_unique<VideoSourceFactory>(); }

core::ElementBehaviorEntry video_card_behavior_entry() {
  return core::ElementBehaviorEntry{&is_video_card, plugin_audio_element::media_card_behavior(kKey)};
}

core::ElementBehaviorEntry video_hit_target_behavior_entry() {
  return core::ElementBehaviorEntry{&is_hit_target, plugin_audio_element::media_hit_target_behavior()};
}

}  // namespace tarvel::plugin_video_element
