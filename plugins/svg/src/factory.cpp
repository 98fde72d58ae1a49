/*
 * Converts between the JSON of an svg icon and the components of its entity, and gives the core a
 * factory and a behavior entry for it. The small readers take single fields and fall back to
 * defaults, so apart from icon and atlas a bad field does not fail an insert.
 * svg_icon_insert_from_json checks those two before it touches the world, then adds the components
 * one after another, so a failure midway leaves the earlier ones in place. It keeps a transform
 * the entity already has; set_from_json runs it first and then places the entity.
 */
#include "tarvel/plugins/svg/factory.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_svg {
namespace {

using nlohmann::json;
using Color = std::array<float, 4>;

core::ApplyResult failed(const char* what, const core::WorldError& error) {
  return std::unexpected(core::ApplyError::parse_error(std::string(what) + ": " + error.debug_string()));
}

// The first key wins; the second is read only when the first gives no string.
std::optional<std::string> text_of(const json& j, const char* key, const char* fallback_key) {
  if (auto v = utils::json_string_member(j, key)) return v;
  return utils::json_string_member(j, fallback_key);
}

// Entry `i` of an array as an f32, `fallback` when missing, no number or not finite.
float entry_or(const json& array, std::size_t i, float fallback) {
  return i < array.size() ? utils::json_number_or(&array[i], fallback) : fallback;
}

// Width and height count only as a pair: a lone width of 40 is ignored, and the size comes from
// "size" or is 24 by 24. An array fills each missing entry by itself, so [40] gives 40 by 24,
// while an object needs both sides.
std::pair<float, float> read_size(const json& j) {
  const auto w = utils::json_f32_member(j, "width"), h = utils::json_f32_member(j, "height");
  if (w && h) return {*w, *h};
  if (const json* size = utils::json_member(j, "size")) {
    if (size->is_array()) return {entry_or(*size, 0, 24.0f), entry_or(*size, 1, 24.0f)};
    if (size->is_object()) {
      const auto sw = utils::json_f32_member(*size, "width"), sh = utils::json_f32_member(*size, "height");
      if (sw && sh) return {*sw, *sh};
    }
  }
  return {24.0f, 24.0f};
}

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// Leading # signs are dropped, then 3, 6 or 8 hex digits must remain. Another length or a
// character that is no hex digit gives no colour rather than an error. "0f8" is doubled to
// "00ff88" and gives 0, 1 and 136/255, about 0.533.
std::optional<Color> color_from_text(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  std::string digits;
  if (s.size() == 3) {
    for (char c : s) digits += {c, c};
  } else if (s.size() == 6 || s.size() == 8) {
    digits = s;
  } else {
    return std::nullopt;
  }
  // Alpha starts at 1 because six digits fill only the first three channels. With at most eight
  // digits the index stays below 4.
  Color out{1, 1, 1, 1};
  for (std::size_t i = 0; i * 2 < digits.size(); ++i) {
    const auto hi = hex_digit(digits[i * 2]), lo = hex_digit(digits[i * 2 + 1]);
    if (!hi || !lo) return std::nullopt;
    out[i] = float(*hi * 16 + *lo) / 255.0f;
  }
  return out;
}

std::optional<Color> read_color(const json& j) {
  const json* c = utils::json_member(j, "color");
  if (!c) return std::nullopt;
  if (c->is_string()) return color_from_text(c->get_ref<const std::string&>());
  // An array gives a colour whatever its length; an empty one is opaque white. The numbers are not
  // clamped here, hex_color does that when it writes them.
  if (c->is_array()) return Color{entry_or(*c, 0, 1), entry_or(*c, 1, 1), entry_or(*c, 2, 1), entry_or(*c, 3, 1)};
  return std::nullopt;
}

// An integer kept in its low 32 bits; anything else 0.
std::int32_t read_z(const json& j) {
  const json* v = utils::json_member(j, "zIndex");
  if (!v || !v->is_number_integer()) return 0;
  // Going through 64 unsigned bits makes the narrowing keep the low bits: 4294967295 becomes -1
  // and 4294967301 becomes 5.
  const auto bits = v->is_number_unsigned() ? v->get<std::uint64_t>() : std::uint64_t(v->get<std::int64_t>());
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

// An array under "position" wins over "x" and "y", even when it is empty. Scale stays 1 by 1
// unless "scale" is an array; a single number there is ignored.
core::Transform read_transform(const json& j) {
  core::Transform t{0, 0, 1, 1, 0, 0};
  if (const json* p = utils::json_member(j, "position"); p && p->is_array()) {
    t.x = entry_or(*p, 0, 0), t.y = entry_or(*p, 1, 0);
  } else {
    t.x = utils::json_number_or(j, "x", 0), t.y = utils::json_number_or(j, "y", 0);
  }
  t.rotation = utils::json_number_or(j, "rotation", 0);
  if (const json* s = utils::json_member(j, "scale"); s && s->is_array()) {
    t.scale_x = entry_or(*s, 0, 1), t.scale_y = entry_or(*s, 1, 1);
  }
  return t;
}

std::string hex_color(const Color& c) {
  // The clamp keeps each channel at two digits, so the text with its # and the closing zero fills
  // the 8 bytes exactly. 0.5 becomes 127.5, is rounded to 128 and prints as 80.
  const auto byte = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  char out[8];
  std::snprintf(out, sizeof out, "#%02X%02X%02X", byte(c[0]), byte(c[1]), byte(c[2]));
  return out;
}

class SvgIconFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kIconComponentKey; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(core::StorageMode::opaque); }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return svg_icon_insert_from_json(world, e, j);
  }
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    // The insert gives a new entity its transform and reports a missing icon or atlas before
    // anything is moved. An entity that already had a transform keeps it there, so for it the
    // position in the JSON takes effect only through the second call.
    if (auto r = svg_icon_insert_from_json(world, e, j); !r) return r;
    if (auto r = core::place_at_own_position(world, e, read_transform(j)); !r)
      return failed("Failed to insert transform", r.error());
    return {};
  }
  core::ApplyResult remove(core::World& world, core::Entity e) const override { return svg_icon_remove(world, e); }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override { return svg_icon_to_json(world, e); }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return svg_icon_to_json(world, e);
  }
  std::optional<std::string_view> element_type() const override { return "svg"; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{kIconComponentKey};
  }
};

class SvgIconBehavior final : public core::ElementBehavior {
 public:
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    return std::vector<std::string_view>{kIconComponentKey};
  }
};

}  // namespace

core::ApplyResult svg_icon_insert_from_json(core::World& world, core::Entity e, const json& j) {
  auto icon = text_of(j, "icon", "name");
  if (!icon) return std::unexpected(core::ApplyError::parse_error("Missing icon name"));
  auto atlas = text_of(j, "atlas", "atlas_url");
  if (!atlas) return std::unexpected(core::ApplyError::parse_error("Missing atlas url"));
  // Kept as locals because the bounds further down need them after the source has been moved from.
  const auto [width, height] = read_size(j);
  SvgIconSource source{std::move(*icon), std::move(*atlas), width, height, read_color(j),
                       utils::json_number_or(j, "opacity", 1.0f)};
  if (!world.has<core::Transform>(e)) {
    if (auto r = world.insert(e, read_transform(j)); !r) return failed("Failed to insert transform", r.error());
  }
  if (auto r = world.insert(e, std::move(source)); !r) return failed("Failed to insert svg icon source", r.error());
  // The marker goes only to an entity without a parent. Its result and that of the entity type are
  // dropped, so neither fails the insert.
  if (!world.has<core::ElementMarker>(e) && !world.has<core::Parent>(e)) (void)world.insert(e, core::ElementMarker{});
  if (!world.has<core::EntityType>(e)) (void)world.insert(e, core::EntityType{"svg"});
  // The box lies around the entity's own origin and is unscaled: 24 by 24 gives -12 to 12 on both
  // axes.
  if (auto r = world.insert(e, core::BoundingBox{-width / 2, -height / 2, width / 2, height / 2}); !r)
    return failed("Failed to insert bounds", r.error());
  // Inserted on every call, so JSON without a zIndex sets it back to 0.
  if (auto r = world.insert(e, core::ZIndex{read_z(j), core::kNormalLayer}); !r)
    return failed("Failed to insert zIndex", r.error());
  return {};
}

std::optional<json> svg_icon_to_json(const core::World& world, core::Entity e) {
  const auto* s = world.get<SvgIconSource>(e);
  const auto* t = world.get<core::Transform>(e);
  if (!s || !t) return std::nullopt;
  json out{{"type", kIconComponentKey}, {"icon", s->icon},           {"atlas", s->atlas},
           {"width", utils::json_f32(s->width)}, {"height", utils::json_f32(s->height)},
           {"x", utils::json_f32(t->x)},         {"y", utils::json_f32(t->y)}};
  // Rotation 0, scale 1 by 1 and z 0 are left out, since the readers fall back to just these
  // values.
  if (t->rotation != 0) out["rotation"] = utils::json_f32(t->rotation);
  if (t->scale_x != 1 || t->scale_y != 1) out["scale"] = {utils::json_f32(t->scale_x), utils::json_f32(t->scale_y)};
  if (s->opacity < 1) out["opacity"] = utils::json_f32(s->opacity);
  if (s->color) out["color"] = hex_color(*s->color);
  if (const auto* z = world.get<core::ZIndex>(e); z && z->z != 0) out["zIndex"] = z->z;
  return out;
}

// Reports success whatever the single removals return. The entity itself is not destroyed.
core::ApplyResult svg_icon_remove(core::World& world, core::Entity e) {
  (void)world.remove<SvgIconSource>(e);
  (void)world.remove<core::ElementMarker>(e);
  (void)world.remove<core::Transform>(e);
  (void)world.remove<core::BoundingBox>(e);
  (void)world.remove<core::ZIndex>(e);
  return {};
}

bool has_svg_icon(const core::World& world, core::Entity e) { return world.has<SvgIconSource>(e); }

std::unique_ptr<core::ComponentFactory> make_svg_icon_factory() { return std::make_unique<SvgIconFactory>(); }

core::ElementBehaviorEntry svg_icon_behavior_entry() {
  // Made on the first call and shared by the entries handed out after it.
  static const auto behavior = std::make_shared<const SvgIconBehavior>();
  return core::ElementBehaviorEntry{&has_svg_icon, behavior};
}

}  // namespace tarvel::plugin_svg
