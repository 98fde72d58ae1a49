/*
 * Translates between the JSON record of a file card and the components of its entity.
 * read_file_card turns a record into components, write_file_card builds the record back from them,
 * and FileFactory offers both to the core along with removal and the list of child parts. Colour
 * and opacity live in the Fill component; file_element_props reports them, and file_apply_props
 * patches them without touching the rest of the card. The FileElement holds the handles of the
 * badge and caption entities, so a new read has to carry them over.
 */
#include "tarvel/plugins/file/factory.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_file {
namespace {

using nlohmann::json;
using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::Stroke;

const json* member(const json& j, const char* key) { return j.is_object() ? utils::json_member(j, key) : nullptr; }

std::optional<float> number(const json& j, const char* key) {
  const json* v = member(j, key);
  return v ? utils::json_f32_number(*v, key) : std::nullopt;
}

std::optional<std::string> text(const json& j, const char* key) {
  const json* v = member(j, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<std::uint64_t> non_negative_integer(const json* v) {
  // The JSON library keeps 1536.0 as a float, so a size or opacity written that way counts as
  // absent.
  if (!v || !v->is_number_integer()) return std::nullopt;
  return utils::json_unsigned(*v);
}

core::ApplyResult insert_failed(const char* what, const core::WorldError& error) {
  return std::unexpected(
      core::ApplyError::parse_error(std::string("Failed to insert ") + what + ": " + error.debug_string()));
}

Color color_of(const utils::Rgba& c) { return {c.r, c.g, c.b, c.a}; }

std::uint8_t channel_byte(float v, float scale, int top) {
  // The clamp comes before the scaling, so the result stays between 0 and scale; 0.5 with scale
  // 255 is 127.5 and rounds to 128.
  const float c = std::min(std::max(v, 0.0f), 1.0f) * scale;
  return std::uint8_t(std::clamp<long>(std::lround(c), 0, top));
}

json color_json(const Color& c) {
  return json::array({utils::json_f32(c[0]), utils::json_f32(c[1]), utils::json_f32(c[2]), utils::json_f32(c[3])});
}

// Where the card's own "x" and "y" put it, within the element bounds.
core::Transform file_card_own_place(const json& j) {
  core::Transform t;
  t.x = core::bounded_coordinate(number(j, "x").value_or(0.0f));
  t.y = core::bounded_coordinate(number(j, "y").value_or(0.0f));
  return t;
}

// Replaces the card's state from a whole record: a field that is missing or of the wrong type
// takes its default, not its former value. An existing transform and the child handles are kept. A
// failed insert returns at once and leaves the components inserted before it in place.
core::ApplyResult read_file_card(core::World& world, core::Entity e, const json& j) {
  const float w = core::bounded_side(number(j, "width").value_or(120.0f), 120.0f);
  const float h = core::bounded_side(number(j, "height").value_or(140.0f), 140.0f);
  FileElement card;
  card.file_name = text(j, "fileName").value_or("");
  card.url = text(j, "url").value_or("");
  card.object_key = text(j, "object_key").value_or("");
  card.size_bytes = non_negative_integer(member(j, "sizeBytes")).value_or(0);
  // An empty label is kept as given; a missing or non-string one is derived, so "b.pdf" gives PDF
  // and a name without an extension gives DOC.
  if (auto label = text(j, "label")) {
    card.label = std::move(*label);
  } else {
    card.label = file_label_from_name(card.file_name).value_or("DOC");
  }
  card.label_text_color = read_label_color(member(j, "labelTextColor")).value_or(Color{1, 1, 1, 1});
  card.label_fill_color = read_label_color(member(j, "labelFillColor")).value_or(Color{0, 0, 0, 1});

  const json* fill_object = member(j, "fill");
  // The flat keys win over the nested "fill" object. Colour and opacity are looked up separately,
  // so one may come from each place.
  std::optional<std::string> fill_text = text(j, "fillColor");
  if (!fill_text && fill_object) fill_text = text(*fill_object, "color");
  std::optional<std::uint64_t> opacity = non_negative_integer(member(j, "fillOpacity"));
  if (!opacity && fill_object) opacity = non_negative_integer(member(*fill_object, "opacity"));
  std::int32_t z = 1;
  if (const json* v = member(j, "zIndex"); v && v->is_number_integer()) {
    const std::uint64_t bits = v->is_number_unsigned() ? v->get<std::uint64_t>() : std::uint64_t(v->get<std::int64_t>());
    // The low 32 bits are kept, so 4294967298 becomes 2 and -1 stays -1; unsigned values above
    // INT64_MAX leave z at 1.
    if (!v->is_number_unsigned() || bits <= std::uint64_t(INT64_MAX)) z = std::int32_t(std::uint32_t(bits));
  }

  // An entity that already has a transform keeps it here; set_from_json moves it afterwards.
  if (!world.has<core::Transform>(e)) {
    if (auto r = world.insert(e, file_card_own_place(j)); !r) return insert_failed("transform", r.error());
  }
  // The box is 1 unit larger per side than the card, half of the 2-unit stroke inserted below:
  // width 120 gives -61 to 61. write_file_card takes the 2 off again, and lay_out_card computes
  // the same margin from the stroke, so the three must change together.
  if (auto r = world.insert(e, core::BoundingBox{-(w * 0.5f + 1), -(h * 0.5f + 1), w * 0.5f + 1, h * 0.5f + 1}); !r)
    return insert_failed("bounds", r.error());
  if (auto r = world.insert(e, Geometry::document(w, h, std::min(w, h) * 0.5f)); !r)
    return insert_failed("geometry", r.error());
  if (fill_text && *fill_text == "none") {
    (void)world.remove<Fill>(e);
  } else {
    Color c{1, 1, 1, 1};
    if (fill_text) {
      const json as_json = *fill_text;
      if (auto parsed = utils::parse_color(as_json)) c = color_of(*parsed);
      // The opacity replaces the alpha of the parsed colour and is capped, so 150 counts as 100
      // and gives 1. Without a colour text it is not applied, and the fill is opaque white.
      if (opacity) c[3] = float(std::min<std::uint64_t>(*opacity, 100)) / 100.0f;
      c[3] = std::clamp(c[3], 0.0f, 1.0f);
    }
    if (auto r = world.insert(e, Fill::solid(c)); !r) return insert_failed("fill", r.error());
  }
  if (auto r = world.insert(e, Stroke{{0, 0, 0, 1}, 2.0f}); !r) return insert_failed("stroke", r.error());
  if (auto r = world.insert(e, core::ZIndex{z, core::kNormalLayer}); !r) return insert_failed("zIndex", r.error());
  if (!world.has<core::NoRotation>(e)) (void)world.insert(e, core::NoRotation{});
  if (!world.has<core::ElementMarker>(e)) (void)world.insert(e, core::ElementMarker{});
  if (!world.has<core::EntityType>(e)) (void)world.insert(e, core::EntityType{std::string(kFileKey)});
  // The record does not hold the child handles. Unless they are taken over before the insert
  // replaces the old component, the layout would spawn a second badge and captions and the first
  // ones would be orphaned.
  if (const auto* old = world.get<FileElement>(e)) {
    card.badge_text = old->badge_text;
    card.badge_shape = old->badge_shape;
    card.name_text = old->name_text;
    card.size_text = old->size_text;
  }
  if (auto r = world.insert(e, std::move(card)); !r) return insert_failed("file", r.error());
  return {};
}

std::optional<Color> fill_of(const core::World& world, core::Entity e) {
  if (const auto* f = world.get<Fill>(e)) return f->color;
  return std::nullopt;
}

// Needs the file, transform and box components. Without a Fill it writes "none", which
// read_file_card turns back into no fill; without a ZIndex it writes 1.
std::optional<json> write_file_card(const core::World& world, core::Entity e) {
  const auto* card = world.get<FileElement>(e);
  const auto* t = world.get<core::Transform>(e);
  const auto* box = world.get<core::BoundingBox>(e);
  if (!card || !t || !box) return std::nullopt;
  const auto [fill, opacity] = fill_color_text(fill_of(world, e));
  const auto* z = world.get<core::ZIndex>(e);
  return json{{"type", kFileKey},
              {"x", utils::json_f32(t->x)},
              {"y", utils::json_f32(t->y)},
              {"width", utils::json_f32(box->max_x - box->min_x - 2)},
              {"height", utils::json_f32(box->max_y - box->min_y - 2)},
              {"url", card->url},
              {"object_key", card->object_key},
              {"fileName", card->file_name},
              {"sizeBytes", card->size_bytes},
              {"label", card->label},
              {"labelTextColor", color_json(card->label_text_color)},
              {"labelFillColor", color_json(card->label_fill_color)},
              {"fillColor", fill},
              {"fillOpacity", opacity},
              {"zIndex", z ? z->z : 1}};
}

void despawn_child(core::World& world, const std::optional<core::Entity>& child) {
  if (child) (void)world.world_despawn(*child);
}

class FileFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kFileKey; }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return read_file_card(world, e, j);
  }
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    // The read comes first: it inserts a transform where there is none but leaves an existing one
    // alone, so the move to the record's own x and y is a separate step.
    if (auto r = read_file_card(world, e, j); !r) return r;
    if (auto r = core::place_at_own_position(world, e, file_card_own_place(j)); !r)
      return insert_failed("transform", r.error());
    return {};
  }
  core::ApplyResult remove(core::World& world, core::Entity e) const override {
    if (const auto* card = world.get<FileElement>(e)) {
      // Works on a copy, because despawning the children changes the world while `card` points
      // into it.
      const FileElement copy = *card;
      despawn_child(world, copy.badge_text);
      despawn_child(world, copy.badge_shape);
      despawn_child(world, copy.name_text);
      despawn_child(world, copy.size_text);
    }
    (void)world.remove<FileElement>(e);
    (void)world.remove<core::Transform>(e);
    (void)world.remove<core::BoundingBox>(e);
    (void)world.remove<Geometry>(e);
    (void)world.remove<Fill>(e);
    (void)world.remove<Stroke>(e);
    (void)world.remove<core::ZIndex>(e);
    (void)world.remove<core::NoRotation>(e);
    (void)world.remove<core::ElementMarker>(e);
    return {};
  }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override {
    return write_file_card(world, e);
  }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return write_file_card(world, e);
  }
  std::vector<core::Entity> child_entities(const core::World& world, core::Entity e) const override {
    std::vector<core::Entity> out;
    if (const auto* card = world.get<FileElement>(e)) {
      for (const auto& c : {card->badge_text, card->badge_shape, card->name_text, card->size_text})
        if (c) out.push_back(*c);
    }
    return out;
  }
  std::optional<std::string_view> element_type() const override { return kFileKey; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{kFileKey};
  }
};

std::optional<std::uint64_t> patch_opacity(const json* v) {
  if (auto n = non_negative_integer(v)) return std::min<std::uint64_t>(*n, 100);
  return std::nullopt;
}

}  // namespace

bool is_file_card(const core::World& world, core::Entity e) { return world.has<FileElement>(e); }

std::unique_ptr<core::ComponentFactory> make_file_factory() { return std::make_unique<FileFactory>(); }

// Red with alpha 0.5 gives "#FF0000" and 50: the text carries no alpha, the percentage does. No
// fill gives "none" and 0.
std::pair<std::string, int> fill_color_text(const std::optional<Color>& fill) {
  if (!fill) return {"none", 0};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "#";
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t b = channel_byte((*fill)[i], 255.0f, 255);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return {out, channel_byte((*fill)[3], 100.0f, 255)};
}

std::optional<Color> patch_hex_color(std::string_view s) {
  if (s.size() == 4 && std::ranges::equal(s, std::string_view("none"), [](char a, char b) {
        return char(a | 0x20) == b;
      }))
    return std::nullopt;
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.empty() || s == "+" || s == "-") return std::nullopt;
  const std::size_t length = s.size();
  // std::from_chars takes no plus sign, so it is cut off here, while `length` still counts it.
  std::string_view digits = s.front() == '+' ? s.substr(1) : s;
  if (digits.empty()) return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
  // The whole text must be hex digits and fit into 32 bits; "12G" stops early and is refused.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (length <= 6) return Color{float((v >> 16) & 0xFF) / 255, float((v >> 8) & 0xFF) / 255, float(v & 0xFF) / 255, 1};
  // Longer values carry the alpha in the low byte: "FF000080" gives red 1, green and blue 0, and
  // alpha 128/255, about 0.5.
  return Color{float(v >> 24) / 255, float((v >> 16) & 0xFF) / 255, float((v >> 8) & 0xFF) / 255, float(v & 0xFF) / 255};
}

// Four finite numbers are each clamped to 0..1, so 1.5 becomes 1; other values go to the general
// colour parser. When neither can read the value the result is empty, and read_file_card picks the
// default.
std::optional<Color> read_label_color(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_array() && value->size() == 4 &&
      std::ranges::all_of(*value, [](const json& c) { return c.is_number() && std::isfinite(c.get<double>()); })) {
    Color c;
    for (int i = 0; i < 4; ++i) c[i] = std::clamp(float((*value)[i].get<double>()), 0.0f, 1.0f);
    return c;
  }
  if (auto parsed = utils::parse_color(value)) return color_of(*parsed);
  return std::nullopt;
}

std::optional<json> file_element_props(const core::World& world, core::Entity e) {
  const auto* card = world.get<FileElement>(e);
  if (!card) return std::nullopt;
  const auto [fill, opacity] = fill_color_text(fill_of(world, e));
  // A blank label falls back to the name's extension and then to FILE, whereas read_file_card and
  // the layout end with DOC.
  const std::string type =
      has_visible_text(card->label) ? card->label : file_label_from_name(card->file_name).value_or("FILE");
  return json{{"url", card->url},           {"object_key", card->object_key}, {"fileName", card->file_name},
              {"sizeBytes", card->size_bytes}, {"fileType", type},              {"fillColor", fill},
              {"fillOpacity", opacity}};
}

// Applies the colour and opacity of a properties patch to the fills of the given entities; other
// keys are ignored. Locked entities and those without a file component are skipped.
void file_apply_props(core::World& world, std::span<const core::Entity> entities, const json& patch) {
  if (!patch.is_object()) return;
  const json* fill_object = member(patch, "fill");
  if (fill_object && !fill_object->is_object()) fill_object = nullptr;
  std::optional<std::string> colour = text(patch, "fillColor");
  if (!colour && fill_object) colour = text(*fill_object, "color");
  std::optional<std::uint64_t> opacity = patch_opacity(member(patch, "fillOpacity"));
  if (!opacity && fill_object) opacity = patch_opacity(member(*fill_object, "opacity"));
  if (!colour && !opacity) return;
  for (const core::Entity e : entities) {
    if (world.has<core::Locked>(e) || !world.has<FileElement>(e)) continue;
    if (colour && *colour == "none") {
      (void)world.remove<Fill>(e);
      world.tracker().mark_changed<Fill>(e);
      continue;
    }
    // Starts from a copy of the present fill. A card without one starts from opaque white, so an
    // opacity of 40 alone gives white at alpha 0.4.
    Fill fill = world.has<Fill>(e) ? *world.get<Fill>(e) : Fill::solid({1, 1, 1, 1});
    if (!colour) {
      fill.color[3] = float(*opacity) / 100.0f;
    } else if (auto c = patch_hex_color(*colour)) {
      // The new colour brings its own alpha, 1 for six digits, so a former opacity is lost unless
      // the patch names one.
      fill.color = *c;
      if (opacity) fill.color[3] = float(*opacity) / 100.0f;
    }
    (void)world.insert(e, fill);
    world.tracker().mark_changed<Fill>(e);
  }
}

}  // namespace tarvel::plugin_file
