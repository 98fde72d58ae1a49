/*
 * Converts audio cards between their JSON form and world components, and supplies the behaviour
 * entries for cards and their click areas. Both JSON inputs pass through read_audio_card and both
 * outputs through write_audio_card, so the keys of the two have to stay in step for a saved card
 * to load again.
 */
#include "tarvel/plugins/audio-element/factory.hpp"

#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/plugins/audio-element/components.hpp"
#include "tarvel/plugins/audio-element/media_card.hpp"
#include "tarvel/plugins/audio-element/media_card_parts.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_audio_element {
namespace {

using nlohmann::json;

// Serves as the factory's key, as the "type" that write_audio_card emits and as the key given to
// the card behaviour, so the three cannot drift apart.
constexpr std::string_view kKey = "audio.source";

// Holds no state of its own; the work is done by the free functions below, which other code can
// call without a factory.
class AudioSourceFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kKey; }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return read_audio_card(world, e, j);
  }
  // Does what an insert does, then also places the entity at the position read from the same JSON.
  // The order matters: if the card cannot be read, its error is returned before that placement is
  // tried. A failure of the placement itself is reported under "transform".
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    if (auto r = read_audio_card(world, e, j); !r) return r;
    if (auto r = core::place_at_own_position(world, e, core::element_placement_from_json(j)); !r)
      return media_insert_failed("transform", r.error());
    return {};
  }
  core::ApplyResult remove(core::World& world, core::Entity e) const override {
    remove_media_card<AudioSource>(world, e);
    return {};
  }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override {
    return write_audio_card(world, e);
  }
  // The element form and the component form are the same JSON, since this one component makes up
  // the whole element.
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return write_audio_card(world, e);
  }
  std::optional<std::string_view> element_type() const override { return "audio"; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{kKey};
  }
};

bool is_hit_target(const core::World& world, core::Entity e) { return world.has<AudioHitTarget>(e); }

}  // namespace

bool is_audio_card(const core::World& world, core::Entity e) { return world.has<AudioSource>(e); }

// Only the url is required: without it an error is returned before the world is touched. A missing
// object_key or filename becomes an empty string and a missing duration 0. With no filename,
// card_title falls back to the url.
core::ApplyResult read_audio_card(core::World& world, core::Entity e, const json& j) {
  AudioSource source;
  if (auto url = utils::json_string_member(j, "url")) {
    source.url = std::move(*url);
  } else {
    return std::unexpected(core::ApplyError::parse_error("Missing audio url"));
  }
  source.object_key = utils::json_string_member(j, "object_key").value_or("");
  source.filename = utils::json_string_member(j, "filename").value_or("");
  source.duration = utils::json_number_or(j, "duration", 0.0f);
  read_media_card_size(j, source);
  return insert_media_card(world, e, j, std::move(source), "audio source", "audio");
}

// Needs a transform as well as the source, because the placement is part of the output; if either
// is absent there is no JSON at all. The z index is passed on as a pointer and may be null.
std::optional<json> write_audio_card(const core::World& world, core::Entity e) {
  const auto* s = world.get<AudioSource>(e);
  const auto* t = world.get<core::Transform>(e);
  if (!s || !t) return std::nullopt;
  json out{{"type", kKey},
           {"url", s->url},
           {"object_key", s->object_key},
           {"filename", s->filename},
           {"duration", utils::json_f32(s->duration)},
           {"width", utils::json_f32(s->width)},
           {"height", utils::json_f32(s->height)}};
  core::write_element_placement(out, *t, world.get<core::ZIndex>(e));
  return out;
}

// Unlike write_audio_card this leaves out type, size and placement, so it also works for a card
// without a transform.
std::optional<json> audio_element_props(const core::World& world, core::Entity e) {
  const auto* s = world.get<AudioSource>(e);
  if (!s) return std::nullopt;
  return json{{"url", s->url},
              {"object_key", s->object_key},
              {"filename", s->filename},
              {"duration", utils::json_f32(s->duration)}};
}

std::unique_ptr<core::ComponentFactory> make_audio_source_factory() { return std::make_unique<AudioSourceFactory>(); }

// Pairs the test for a card with the behaviour that applies to entities passing it.
core::ElementBehaviorEntry audio_card_behavior_entry() {
  return core::ElementBehaviorEntry{&is_audio_card, media_card_behavior(kKey)};
}

// The play and seek areas are entities of their own without an AudioSource, so the card's test
// does not match them and they need this separate entry.
core::ElementBehaviorEntry audio_hit_target_behavior_entry() {
  return core::ElementBehaviorEntry{&is_hit_target, media_hit_target_behavior()};
}

}  // namespace tarvel::plugin_audio_element
