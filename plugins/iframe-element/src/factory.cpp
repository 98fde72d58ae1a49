/*
 * Turns "iframe.source" JSON into an embed entity and back, and plugs that into the component
 * factory and the element behaviour. Reading first bounds and checks the fields, then inserts the
 * source with its placement, box, stacking place and markers. Setting goes through the same
 * reader, then restores or applies what the reader leaves to it. Whoever changes a source here
 * also marks it in the world's change tracker, since the preview pass works only on the embeds
 * reported there.
 */
#include "tarvel/plugins/iframe-element/factory.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/plugins/iframe-element/components.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/utf8.hpp"

namespace tarvel::plugin_iframe_element {
namespace {

using nlohmann::json;

constexpr std::string_view kKey = "iframe.source";
constexpr std::string_view kLogTarget = "tarvel_plugin_iframe_element";

// The first key's string when it is present (anything else: empty), else the second key's.
std::string text_of(const json& j, std::string_view first, std::string_view second) {
  const json* v = utils::json_member(j, first);
  if (!v) v = utils::json_member(j, second);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Only white space, U+00A0 and U+3000 as well: no address.
bool blank(std::string_view s) {
  // An empty string skips the loop and counts as blank, so a missing address is caught by the same
  // test. The step is the decoded length, as a white space character may take several bytes.
  for (std::size_t at = 0; at < s.size();) {
    const auto [c, len] = utils::decode_utf8_at(s, at);
    if (!utils::is_unicode_white_space(c)) return false;
    at += len;
  }
  return true;
}

void warn(const std::string& what) { utils::log(utils::LogLevel::Warn, kLogTarget, what); }

// An address past the bound is no address: a cut one would lead elsewhere.
std::string address_of(const json& j, std::string_view first, std::string_view second) {
  std::string v = text_of(j, first, second);
  if (v.size() <= kMaxEmbedUrlBytes) return v;
  warn("iframe " + std::string(first) + " longer than " + std::to_string(kMaxEmbedUrlBytes) + " bytes; left out");
  return {};
}

// A shown text past the bound is cut at a character boundary.
std::string label_of(const json& j, std::string_view first, std::string_view second) {
  std::string v = text_of(j, first, second);
  if (v.size() <= kMaxEmbedTextBytes) return v;
  // v[end] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx) the
  // cut moves back to the character's lead byte. A three-byte character at bytes 998 to 1000 moves
  // end from 1000 to 998, so the whole character goes.
  std::size_t end = kMaxEmbedTextBytes;
  while (end > 0 && (static_cast<unsigned char>(v[end]) & 0xC0) == 0x80) --end;
  warn("iframe " + std::string(first) + " cut to " + std::to_string(kMaxEmbedTextBytes) + " bytes");
  v.resize(end);
  return v;
}

float side_of(const json& j, std::string_view key, float fallback) {
  // The fallback serves twice: for a missing number, and again inside the bounding, which keeps
  // the side within the range IframeSource states.
  return core::bounded_side(utils::json_number_or(j, key, fallback), fallback);
}

// Takes a plain string or an object with one null member, so "video" and {"video": null} both mean
// Video. The match is exact, and anything else, a missing kind included, is Site.
IframeKind kind_of(const json& j) {
  const json* v = utils::json_member(j, "kind");
  if (!v) return IframeKind::Site;
  if (v->is_string()) return *v == "video" ? IframeKind::Video : IframeKind::Site;
  if (v->is_object() && v->size() == 1 && v->begin().value().is_null())
    return v->begin().key() == "video" ? IframeKind::Video : IframeKind::Site;
  return IframeKind::Site;
}

core::ApplyResult insert_failed(const core::WorldError& error) {
  return std::unexpected(core::ApplyError::parse_error("Failed to insert iframe component: " + error.debug_string()));
}

// Holds no state and forwards to the free functions below, so callers of either get the same
// reading and writing rules.
class IframeSourceFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kKey; }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return read_embed(world, e, j);
  }
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    return set_embed(world, e, j);
  }
  core::ApplyResult remove(core::World& world, core::Entity e) const override {
    // The mark is made only when a source was really there, so removing twice reports one change.
    // The other removals ignore their results, and an entity without these components still counts
    // as success.
    if (world.remove<IframeSource>(e)) world.tracker().mark_changed<IframeSource>(e);
    (void)world.remove<core::Transform>(e);
    (void)world.remove<core::BoundingBox>(e);
    (void)world.remove<core::ZIndex>(e);
    (void)world.remove<core::ElementMarker>(e);
    return {};
  }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override { return write_embed(world, e); }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return write_embed(world, e);
  }
  std::optional<std::string_view> element_type() const override { return "iframe"; }
  // One key covers the whole element, because placement and size are read from and written into
  // the same JSON object.
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{kKey};
  }
};

class EmbedBehavior final : public core::ElementBehavior {
 public:
  // Asked while resizing: the card keeps its proportions.
  bool always_keeps_aspect_ratio(const core::World&, core::Entity) const override { return true; }
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    return std::vector<std::string_view>{kKey};
  }
};

}  // namespace

bool is_embed(const core::World& world, core::Entity e) { return world.has<IframeSource>(e); }

core::ApplyResult read_embed(core::World& world, core::Entity e, const json& j) {
  IframeSource s;
  s.url = address_of(j, "url", "url");
  // Refused before the world is touched, so a bad description leaves the entity as it was. An
  // address past the byte bound arrives here empty and is refused too.
  if (blank(s.url)) return std::unexpected(core::ApplyError::parse_error("Missing iframe url"));
  s.embed_url = address_of(j, "embedUrl", "embed_url");
  s.width = side_of(j, "width", kDefaultEmbedWidth);
  s.height = side_of(j, "height", kDefaultEmbedHeight);
  s.kind = kind_of(j);
  // A missing or overlong embed address falls back to the page address, so the web view always has
  // something to load.
  if (s.embed_url.empty()) s.embed_url = s.url;
  s.preview_url = address_of(j, "previewUrl", "preview_url");
  s.preview_object_key = address_of(j, "previewObjectKey", "preview_object_key");
  s.favicon_url = address_of(j, "faviconUrl", "favicon_url");
  s.title = label_of(j, "title", "title");
  s.provider = label_of(j, "provider", "provider");
  // An existing transform is kept, so reading again does not move the embed; set_embed does the
  // moving.
  if (!world.has<core::Transform>(e)) {
    if (auto r = world.insert(e, core::element_placement_from_json(j)); !r) return insert_failed(r.error());
  }
  // Taken before s is moved into the world. The box is centred on the origin: the default 480 by
  // 340 gives -240, -170 to 240, 170.
  const float hw = s.width / 2, hh = s.height / 2;
  if (auto r = world.insert(e, std::move(s)); !r) return insert_failed(r.error());
  world.tracker().mark_changed<IframeSource>(e);
  if (auto r = world.insert(e, core::BoundingBox{-hw, -hh, hw, hh}); !r) return insert_failed(r.error());
  // This replaces any earlier stacking place, with 1 when the JSON gives none.
  if (auto r = world.insert(e, core::ZIndex{core::element_z_from_json(j).value_or(1), core::kNormalLayer}); !r)
    return insert_failed(r.error());
  // An entity with a parent is not marked as an element of its own.
  if (!world.has<core::ElementMarker>(e) && !world.has<core::Parent>(e)) (void)world.insert(e, core::ElementMarker{});
  if (!world.has<core::EntityType>(e)) (void)world.insert(e, core::EntityType{"iframe"});
  return {};
}

core::ApplyResult set_embed(core::World& world, core::Entity e, const json& j) {
  // Copied by value before read_embed overwrites it. For an embed at z 7 and a map without a z,
  // the reader writes 1 and the copy puts 7 back.
  const std::optional<core::ZIndex> kept =
      world.get<core::ZIndex>(e) ? std::optional(*world.get<core::ZIndex>(e)) : std::nullopt;
  if (auto r = read_embed(world, e, j); !r) return r;
  if (kept && !(j.is_object() && j.contains("zIndex"))) (void)world.insert(e, *kept);
  // Needed because read_embed leaves an existing transform alone; without it a set could not move
  // the embed.
  if (auto r = core::place_at_own_position(world, e, core::element_placement_from_json(j)); !r)
    return insert_failed(r.error());
  return {};
}

std::optional<json> write_embed(const core::World& world, core::Entity e) {
  const auto* s = world.get<IframeSource>(e);
  const auto* t = world.get<core::Transform>(e);
  // Both source and transform are required, while the stacking place may be null.
  if (!s || !t) return std::nullopt;
  // The snake_case names are the second spellings read_embed accepts, so this output can be read
  // back.
  json out{{"type", kKey},
           {"url", s->url},
           {"embed_url", s->embed_url},
           {"preview_url", s->preview_url},
           {"preview_object_key", s->preview_object_key},
           {"favicon_url", s->favicon_url},
           {"title", s->title},
           {"provider", s->provider},
           {"kind", s->kind == IframeKind::Video ? "video" : "site"},
           {"width", utils::json_f32(s->width)},
           {"height", utils::json_f32(s->height)}};
  core::write_element_placement(out, *t, world.get<core::ZIndex>(e));
  return out;
}

// Unlike write_embed it needs no transform and leaves out placement, size and preview addresses.
std::optional<json> embed_element_props(const core::World& world, core::Entity e) {
  const auto* s = world.get<IframeSource>(e);
  if (!s) return std::nullopt;
  return json{{"url", s->url},
              {"embed_url", s->embed_url},
              {"kind", s->kind == IframeKind::Video ? "video" : "site"},
              {"title", s->title},
              {"provider", s->provider}};
}

void embed_apply_preview_patch(core::World& world, std::span<const core::Entity> entities, const json& patch) {
  const std::optional<std::string> url = utils::json_string_member(patch, "preview_url");
  const std::optional<std::string> key = utils::json_string_member(patch, "preview_object_key");
  // With neither key present nothing is written or marked; with one, the other field keeps its
  // value.
  if (!url && !key) return;
  for (const core::Entity e : entities) {
    // The list may name entities that are gone, so alive is asked before the component is fetched.
    IframeSource* s = world.alive(e) ? world.get_mut<IframeSource>(e) : nullptr;
    if (!s) continue;
    if (url) s->preview_url = *url;
    if (key) s->preview_object_key = *key;
    // Writing through the pointer goes past the insert path, so the change is reported by hand for
    // the card to be rebuilt.
    world.tracker().mark_changed<IframeSource>(e);
  }
}

std::unique_ptr<core::ComponentFactory> make_iframe_source_factory() { return std::make_unique<IframeSourceFactory>(); }

core::ElementBehaviorEntry embed_behavior_entry() {
  // The predicate picks the entities this behaviour applies to; the behaviour has no state, so one
  // shared const instance serves them all.
  return core::ElementBehaviorEntry{&is_embed, std::make_shared<const EmbedBehavior>()};
}

}  // namespace tarvel::plugin_iframe_element
