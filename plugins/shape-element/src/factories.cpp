/*
 * Reads the JSON of the four shape-element keys into components, inserts them on an entity, and
 * turns a Fill back into JSON. Each reader returns either a complete component or an error text,
 * so an insert writes to the world only after the whole value was accepted. A geometry insert goes
 * further and also sets the entity's bounding box, ClipChildren and z index. Stroke and shadow use
 * the shared template as it is, geometry and fill override parts of it, and set_from_json goes
 * through the virtual remove and insert so that those overrides take part.
 */
#include "tarvel/plugins/shape-element/factories.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_shape_element {

namespace {

using nlohmann::json;
using core::ApplyError;
using core::ApplyResult;
using core::Entity;
using core::World;

std::unexpected<ApplyError> fail(std::string message) {
  return std::unexpected(ApplyError::parse_error(std::move(message)));
}

// An index past the end and an entry that is not a number both give the fallback, so a short array
// is filled up from the defaults.
float array_number_or(const json& array, std::size_t i, float fallback) {
  return i < array.size() && array[i].is_number() ? static_cast<float>(array[i].get<double>()) : fallback;
}

// An array under "size" wins as a whole, and "width" and "height" are then not looked at. With
// defaults of 100 and 100, {"size": [200], "height": 50} gives 200 by 100, since the missing
// second entry takes its default.
std::pair<float, float> read_size(const json& object, float w, float h) {
  if (const json* size = utils::json_member(object, "size"); size && size->is_array()) {
    return {array_number_or(*size, 0, w), array_number_or(*size, 1, h)};
  }
  return {utils::json_number_or(object, "width", w), utils::json_number_or(object, "height", h)};
}

Color to_color(const utils::Rgba& c) { return {c.r, c.g, c.b, c.a}; }

// A missing key is opaque white; a colour parse_color rejects fails the read.
std::expected<Color, std::string> color_or_white(const json& object, const char* key) {
  const json* v = utils::json_member(object, key);
  if (v == nullptr) return Color{1.0f, 1.0f, 1.0f, 1.0f};
  auto parsed = utils::parse_color(*v);
  if (!parsed) return std::unexpected(parsed.error());
  return to_color(*parsed);
}

// Without a "shape" string the outline is a circle, so an empty object gives radius 50. Numbers
// are taken as they come, negative ones too. A name that matches none of the tests is an error
// that carries the name.
std::expected<Geometry, std::string> read_geometry(const json& j) {
  std::string kind = "circle";
  if (const json* s = utils::json_member(j, "shape"); s && s->is_string()) kind = s->get<std::string>();
  auto sized = [&](GeometryKind k, float w, float h) {
    auto [width, height] = read_size(j, w, h);
    return Geometry::sized(k, width, height);
  };
  if (kind == "circle") return Geometry::circle(utils::json_number_or(j, "radius", 50.0f));
  if (kind == "rect") return sized(GeometryKind::Rect, 100.0f, 100.0f);
  if (kind == "roundedRect") {
    auto [w, h] = read_size(j, 100.0f, 100.0f);
    return Geometry::rounded_rect(w, h, utils::json_number_or(j, "cornerRadius", 10.0f));
  }
  if (kind == "ellipse") return Geometry::ellipse(utils::json_number_or(j, "rx", 50.0f), utils::json_number_or(j, "ry", 30.0f));
  if (kind == "document") {
    auto [w, h] = read_size(j, 80.0f, 100.0f);
    // The default fold is half the shorter side: a "size" of 60 by 200 gives 30, and the default
    // 80 by 100 gives 40.
    return Geometry::document(w, h, utils::json_number_or(j, "foldSize", std::min(w, h) / 2.0f));
  }
  if (kind == "arrowRight" || kind == "arrow_right" || kind == "arrow-right") {
    return sized(GeometryKind::ArrowRight, 140.0f, 80.0f);
  }
  if (kind == "arrowLeft" || kind == "arrow_left" || kind == "arrow-left") {
    return sized(GeometryKind::ArrowLeft, 140.0f, 80.0f);
  }
  if (kind == "arrowBoth" || kind == "arrow_both" || kind == "arrow-both" || kind == "doubleArrow" ||
      kind == "double-arrow") {
    return sized(GeometryKind::ArrowBoth, 140.0f, 80.0f);
  }
  if (kind == "speechBubble" || kind == "speech_bubble" || kind == "speech-bubble" || kind == "callout") {
    return sized(GeometryKind::SpeechBubble, 160.0f, 100.0f);
  }
  if (kind == "db" || kind == "database") return sized(GeometryKind::Database, 120.0f, 80.0f);
  return std::unexpected("Unknown shape type: " + kind);
}

// A circle and an ellipse store radii, which are already half extents; the other kinds store full
// sides and are halved. A circle of radius 50 and a rect of 100 by 100 thus get the same box, -50
// to 50 on both axes.
core::BoundingBox geometry_box(const Geometry& g) {
  switch (g.kind) {
    case GeometryKind::Circle: return {-g.a, -g.a, g.a, g.a};
    case GeometryKind::Ellipse: return {-g.a, -g.b, g.a, g.b};
    default: return {-g.a / 2.0f, -g.b / 2.0f, g.a / 2.0f, g.b / 2.0f};
  }
}

std::expected<Fill, std::string> read_fill(const json& j) {
  const json* type = utils::json_member(j, "gradientType");
  // There are three cases: "linear" or "radial" reads both colours, any other string reads a solid
  // colour from "colorStart", and a missing or non-string value reads it from "color".
  if (type && type->is_string()) {
    const std::string t = type->get<std::string>();
    if (t == "linear" || t == "radial") {
      auto start = color_or_white(j, "colorStart");
      if (!start) return std::unexpected(start.error());
      auto end = color_or_white(j, "colorEnd");
      if (!end) return std::unexpected(end.error());
      Fill f{*start, *end, utils::json_number_or(j, "angle", 0.0f), t == "linear" ? kGradientLinear : kGradientRadial};
      // The start colour's own alpha is dropped, because a gradient's alpha comes from "opacity"
      // alone; without a usable opacity it stays 1.
      f.color[3] = 1.0f;
      // Only a non-negative integer counts as an opacity.
      if (const json* o = utils::json_member(j, "opacity"); o && o->is_number()) {
        // The value is a percentage: 45 gives 0.45 and 250 is capped to 1, while 0.5 and -5 are
        // passed over and leave 1.
        const double v = o->get<double>();
        if (v >= 0.0 && std::floor(v) == v) f.color[3] = static_cast<float>(std::min(v, 100.0) / 100.0);
      }
      return f;
    }
    auto c = color_or_white(j, "colorStart");
    if (!c) return std::unexpected(c.error());
    return Fill::solid(*c);
  }
  auto c = color_or_white(j, "color");
  if (!c) return std::unexpected(c.error());
  return Fill::solid(*c);
}

std::expected<Stroke, std::string> read_stroke(const json& j) {
  auto c = color_or_white(j, "color");
  if (!c) return std::unexpected(c.error());
  return Stroke{*c, utils::json_number_or(j, "width", 1.0f)};
}

std::expected<Shadow, std::string> read_shadow(const json& j) {
  auto c = color_or_white(j, "color");
  if (!c) return std::unexpected(c.error());
  return Shadow{*c,
                utils::json_number_or(j, "offsetX", 0.0f),
                utils::json_number_or(j, "offsetY", 0.0f),
                utils::json_number_or(j, "blurRadius", 0.0f),
                utils::json_number_or(j, "topWidth", 0.0f),
                utils::json_number_or(j, "bottomWidth", 0.0f)};
}

// Insert, remove (set = remove + insert) and write of one component; only the
// reader and the writer differ per key.
template <class C>
class ShapeElementFactory : public core::ComponentFactory {
 public:
  using Reader = std::expected<C, std::string> (*)(const json&);
  ShapeElementFactory(std::string_view key, std::string_view name, Reader reader, core::StorageMode mode,
                      std::uint16_t order)
      : key_(key), name_(name), reader_(reader), mode_(mode), order_(order) {}

  std::string_view component_key() const override { return key_; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(mode_); }
  std::uint16_t apply_order() const override { return order_; }

  ApplyResult insert_from_json(World& world, Entity e, const json& j) const override {
    auto value = reader_(j);
    if (!value) return fail(value.error());
    if (auto inserted = world.insert(e, *value); !inserted) {
      return fail("Failed to insert " + std::string(name_) + ": " + inserted.error().debug_string());
    }
    return {};
  }
  ApplyResult remove(World& world, Entity e) const override {
    world.remove<C>(e);
    return {};
  }
  // Both calls are virtual, so for a geometry its own remove and insert run. The remove comes
  // first and is not undone when the new JSON is rejected.
  ApplyResult set_from_json(World& world, Entity e, const json& j) const override {
    (void)remove(world, e);
    return insert_from_json(world, e, j);
  }
  // The default writes nothing. to_element_json calls this virtual, so a class that overrides
  // to_json alone serves both.
  std::optional<json> to_json(const World&, Entity) const override { return std::nullopt; }
  std::optional<json> to_element_json(const World& world, Entity e) const override { return to_json(world, e); }

 protected:
  // The two views do not own their text: what is passed in must outlive the factory, as the
  // constants and literals used here do.
  std::string_view key_;
  std::string_view name_;
  Reader reader_;
  core::StorageMode mode_;
  std::uint16_t order_;
};

class GeometryFactory final : public ShapeElementFactory<Geometry> {
 public:
  GeometryFactory() : ShapeElementFactory(kGeometryKey, "geometry", &read_geometry, core::StorageMode::opaque, 5) {}

  ApplyResult insert_from_json(World& world, Entity e, const json& j) const override {
    auto g = read_geometry(j);
    if (!g) return fail(g.error());
    if (auto r = world.insert(e, *g); !r) return fail("Failed to insert geometry: " + r.error().debug_string());
    // The box is derived from the geometry and has to be rewritten with it, because the renderer's
    // prepare prefers this box to the geometry's size.
    if (auto r = world.insert(e, geometry_box(*g)); !r) {
      return fail("Failed to insert bounds: " + r.error().debug_string());
    }
    (void)world.insert(e, core::ClipChildren{});
    // "zIndex" is asked before "z", and the first key present decides alone: {"zIndex": "top",
    // "z": 4} gives 1, not 4. With neither key z is 1.
    std::int32_t z = 1;
    if (const json* zj = utils::json_member(j, "zIndex")) {
      z = json_z_value(*zj).value_or(1);
    } else if (const json* zj2 = utils::json_member(j, "z")) {
      z = json_z_value(*zj2).value_or(1);
    }
    const core::ZIndex wanted{z, core::kNormalLayer};
    // An equal z index is not written again, so reading the same geometry twice leaves it
    // untouched.
    if (const core::ZIndex* current = world.get<core::ZIndex>(e); current && *current == wanted) return {};
    if (auto r = world.insert(e, wanted); !r) return fail("Failed to insert z-index: " + r.error().debug_string());
    return {};
  }
  // The box goes with the geometry it came from. ClipChildren and the z index stay, so an insert
  // that follows can meet an equal z index.
  ApplyResult remove(World& world, Entity e) const override {
    world.remove<Geometry>(e);
    world.remove<core::BoundingBox>(e);
    return {};
  }
};

class FillFactory final : public ShapeElementFactory<Fill> {
 public:
  FillFactory() : ShapeElementFactory(kFillKey, "fill", &read_fill, core::StorageMode::field_lww, 10) {}
  std::optional<json> to_json(const World& world, Entity e) const override {
    const Fill* f = world.get<Fill>(e);
    if (f == nullptr) return std::nullopt;
    return fill_to_json(*f);
  }
};

}  // namespace

std::optional<std::int32_t> json_z_value(const json& value) {
  if (!value.is_number()) return std::nullopt;
  if (value.is_number_integer()) {
    // is_number_integer is true for unsigned numbers as well, so they are split off here: read as
    // a signed 64-bit value, 2^63 and up would turn negative. 3000000000 gives 2147483647.
    if (value.is_number_unsigned()) {
      return static_cast<std::int32_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), INT32_MAX));
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value.get<std::int64_t>(), INT32_MIN, INT32_MAX));
  }
  const double d = std::trunc(value.get<double>());
  // NaN would pass through the clamp, and casting it to an integer is undefined, so it is caught
  // first. Infinities are handled by the clamp, and -2.7 has already become -2.
  if (std::isnan(d)) return 0;
  return static_cast<std::int32_t>(std::clamp(d, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

json fill_to_json(const Fill& fill) {
  auto hex = [](const Color& c) {
    return utils::color_to_hex_rgb(utils::Rgba{c[0], c[1], c[2], c[3]}, utils::ChannelByte::truncate);
  };
  if (fill.kind == kGradientLinear || fill.kind == kGradientRadial) {
    // Rounding lets the percentage read_fill took in come back unchanged: 45 is stored as 0.45f,
    // which times 100 is just under 45, and cutting off the fraction would write 44.
    const double opacity = std::round(static_cast<double>(std::clamp(fill.color[3], 0.0f, 1.0f)) * 100.0);
    // The hex strings hold RGB only, so a gradient's alpha travels as "opacity", taken from the
    // start colour.
    return json{{"type", kFillKey},
                {"gradientType", fill.kind == kGradientLinear ? "linear" : "radial"},
                {"colorStart", hex(fill.color)},
                {"colorEnd", hex(fill.end_color)},
                {"angle", fill.angle},
                {"opacity", static_cast<std::int64_t>(opacity)}};
  }
  return json{{"type", kFillKey}, {"color", hex(fill.color)}};
}

std::vector<std::unique_ptr<core::ComponentFactory>> shape_element_factories() {
  std::vector<std::unique_ptr<core::ComponentFactory>> out;
  out.push_back(std::make_unique<GeometryFactory>());
  out.push_back(std::make_unique<FillFactory>());
  // Stroke and shadow have no to_json of their own, so the template's empty result stands for
  // them.
  out.push_back(std::make_unique<ShapeElementFactory<Stroke>>(kStrokeKey, "stroke", &read_stroke,
                                                              core::StorageMode::field_lww, 10));
  out.push_back(std::make_unique<ShapeElementFactory<Shadow>>(kShadowKey, "shadow", &read_shadow,
                                                              core::StorageMode::field_lww, 10));
  return out;
}

}  // namespace tarvel::plugin_shape_element
