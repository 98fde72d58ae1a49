/*
 * Translates shapes between their JSON form and the components of an entity. Reading goes through
 * read_shape_component, which parses geometry, fill and stroke first and then inserts them with
 * the transform, bounds, stacking value and inline text. Writing goes through write_shape_element,
 * and shape_element_after patches an element already written when just its position or stacking
 * value has changed. ShapeFactory and SuppressTextFactory expose these functions through the
 * component factory interface, and shape_factories hands out one of each. The two meet in the
 * SuppressInlineText marker, which makes both the reader and the writer leave the text out.
 */
#include "tarvel/plugins/shape/factory.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/shape-element/factories.hpp"
#include "tarvel/plugins/shape-element/geometry.hpp"
#include "tarvel/plugins/shape/bundle.hpp"
#include "tarvel/plugins/shape/outline.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/plugins/text/text_box_children.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_shape {

namespace {

using nlohmann::json;
using core::ApplyError;
using core::ApplyResult;
using core::Entity;
using core::World;
using plugin_line_element::LineElementNoSelection;
using plugin_shape_element::Color;
using plugin_shape_element::DbStrokeStyle;
using plugin_shape_element::Fill;
using plugin_text::TextBoxContent;

// Both overloads return the unexpected value itself, so a function with an ApplyResult can write
// `return fail(...)` directly.
std::unexpected<ApplyError> fail(std::string message) {
  return std::unexpected(ApplyError::parse_error(std::move(message)));
}
std::unexpected<ApplyError> fail(std::string_view what, const core::WorldError& error) {
  return fail(std::string(what) + error.debug_string());
}

const json* member(const json& object, std::string_view key) { return utils::json_member(object, key); }

// Every member a shape's map may hold, sorted. A map holds a few of them: one walk over it
// finds them all, where a lookup each cost about thirty searches per shape.
constexpr std::array<std::string_view, 32> kShapeMemberKeys = {
    "alignment", "blocks",      "cornerRadius",   "corner_radius", "fill",        "fillColor",
    "foldSize",  "fold_size",   "fontSize",       "height",        "padding",     "position",
    "radius",    "rotation",    "rx",             "ry",            "scale",       "shape",
    "size",      "stroke",      "strokeColor",    "strokeStyle",   "strokeWidth", "text",
    "textColor", "textLayoutMode", "verticalAlign", "width",       "x",           "y",
    "z",         "zIndex",
};
// The order is by byte value, so "cornerRadius" comes before "corner_radius" because 'R' sorts
// below '_'. In a sorted table equal names are neighbours, which is why looking at adjacent
// entries is enough to rule out duplicates.
static_assert(std::ranges::is_sorted(kShapeMemberKeys) &&
              std::ranges::adjacent_find(kShapeMemberKeys) == kShapeMemberKeys.end());

// A key's slot; a name not in the table does not compile (the walk runs off its end).
consteval std::size_t shape_key(std::string_view key) {
  std::size_t i = 0;
  while (kShapeMemberKeys[i] != key) ++i;
  // The result is a position in the table, such as 1 for "blocks", and is valid as an index into
  // ShapeMembers::found, which has the same length.
  return i;
}

// The shape map's members, null where missing (or when the map is no object).
struct ShapeMembers {
  // Points into the JSON object given to the constructor, so that object must outlive this one.
  std::array<const json*, kShapeMemberKeys.size()> found{};
  explicit ShapeMembers(const json& object) { utils::json_members(object, kShapeMemberKeys, found); }
  const json* operator[](std::size_t key) const { return found[key]; }
};

// One row of the kind table: the written name, the other accepted names and
// the default size (radius for a circle, rx and ry for an ellipse).
struct KindRow {
  GeometryKind kind;
  std::string_view name;
  // The list does not own its strings' array. It works here because the rows are initialised in
  // place at namespace scope, where the array lives as long as the table.
  std::initializer_list<std::string_view> aliases;
  float width;
  float height;
};

// A new kind needs a row here to be read by name, and shape_kind_name writes "rect" for a kind
// without one. parse_geometry has its own defaults for circle and ellipse, so a change to those
// two rows has to be repeated there.
const KindRow kKinds[] = {
    {GeometryKind::Circle, "circle", {}, 50, 50},
    {GeometryKind::Rect, "rect", {}, 100, 100},
    {GeometryKind::RoundedRect, "roundedRect", {"rounded_rect"}, 100, 100},
    {GeometryKind::Ellipse, "ellipse", {}, 50, 30},
    {GeometryKind::Document, "document", {}, 80, 100},
    {GeometryKind::Triangle, "triangle", {}, 100, 100},
    {GeometryKind::Diamond, "diamond", {"rhombus"}, 100, 100},
    {GeometryKind::Pentagon, "pentagon", {}, 100, 100},
    {GeometryKind::Hexagon, "hexagon", {}, 100, 100},
    {GeometryKind::Star, "star", {}, 100, 100},
    {GeometryKind::Octagon, "octagon", {}, 100, 100},
    {GeometryKind::ArrowRight, "arrowRight", {"arrow_right", "arrow-right"}, 140, 80},
    {GeometryKind::ArrowLeft, "arrowLeft", {"arrow_left", "arrow-left"}, 140, 80},
    {GeometryKind::ArrowBoth, "arrowBoth", {"arrow_both", "arrow-both", "doubleArrow", "double-arrow"}, 160, 80},
    {GeometryKind::SpeechBubble, "speechBubble", {"speech_bubble", "speech-bubble", "callout"}, 160, 120},
    {GeometryKind::Cloud, "cloud", {}, 120, 80},
    {GeometryKind::Database, "db", {"database"}, 120, 80},
    {GeometryKind::Plus, "cross", {"plus"}, 100, 100},
};

// Matching is exact and case-sensitive, so "Rect" is not found. The pointer refers to the static
// table and stays valid.
const KindRow* kind_by_name(std::string_view name) {
  for (const KindRow& row : kKinds) {
    if (row.name == name) return &row;
    for (std::string_view alias : row.aliases) {
      if (alias == name) return &row;
    }
  }
  return nullptr;
}

// An array takes precedence over the separate members, even when it is short or empty. Used for
// sizes, positions and scales alike.
std::pair<float, float> read_pair(const json* pair, const json* x, const json* y, float dx, float dy) {
  if (pair && pair->is_array()) {
    auto at = [&](std::size_t i, float d) {
      // A missing element takes its own default: [80] with defaults of 100 and 100 gives 80 and
      // 100.
      return i < pair->size() ? utils::json_number_or(&(*pair)[i], "size", d) : d;
    };
    return {at(0, dx), at(1, dy)};
  }
  return {utils::json_number_or(x, "width", dx), utils::json_number_or(y, "height", dy)};
}

std::expected<Geometry, std::string> parse_geometry(const ShapeMembers& m) {
  std::string name = "rect";
  // A missing or non-string "shape" means a rectangle, while a string that names no kind is an
  // error.
  if (const json* s = m[shape_key("shape")]; s && s->is_string()) name = s->get<std::string>();
  const KindRow* row = kind_by_name(name);
  if (row == nullptr) return std::unexpected("Unknown shape type: " + name);
  switch (row->kind) {
    case GeometryKind::Circle: return Geometry::circle(utils::json_number_or(m[shape_key("radius")], "radius", 50.0f));
    case GeometryKind::Ellipse:
      return Geometry::ellipse(utils::json_number_or(m[shape_key("rx")], "rx", 50.0f),
                               utils::json_number_or(m[shape_key("ry")], "ry", 30.0f));
    default: break;
  }
  // The defaults come from the kind's row, so {"shape": "db"} without a size becomes 120 by 80.
  const auto [w, h] =
      read_pair(m[shape_key("size")], m[shape_key("width")], m[shape_key("height")], row->width, row->height);
  if (row->kind == GeometryKind::RoundedRect) {
    const json* c = m[shape_key("cornerRadius")];
    // The snake_case name is tried when the camelCase one is missing or is not a number. The fold
    // size below follows the same rule.
    if (!c || !c->is_number()) c = m[shape_key("corner_radius")];
    return Geometry::rounded_rect(w, h, utils::json_number_or(c, "cornerRadius", 10.0f));
  }
  if (row->kind == GeometryKind::Document) {
    const json* f = m[shape_key("foldSize")];
    if (!f || !f->is_number()) f = m[shape_key("fold_size")];
    // fmin returns the other operand when one is NaN, so the test is true only if both are. The
    // default fold is a fifth of the shorter side: 16 for a document of 80 by 100.
    const float smaller = std::isnan(std::fmin(w, h)) ? w : std::fmin(w, h);
    return Geometry::document(w, h, utils::json_number_or(f, "foldSize", 0.2f * smaller));
  }
  return Geometry::sized(row->kind, w, h);
}

// The map's fill: none (absent), explicitly none, or a fill.
struct FillRead {
  bool given = false;
  std::optional<Fill> fill;
};

// A non-negative integer opacity in percent, capped at 100.
std::optional<float> percent(const json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double v = value->get<double>();
  // The first test also rejects NaN. A fraction such as 12.5 is ignored rather than rounded, while
  // 50 gives 0.5 and 150 gives 1.
  if (!(v >= 0.0) || std::floor(v) != v) return std::nullopt;
  return static_cast<float>(std::min(v, 100.0) / 100.0);
}

std::expected<FillRead, std::string> parse_fill(const ShapeMembers& m) {
  const json* v = m[shape_key("fill")];
  // "fillColor" counts only when "fill" is absent. A "fill" of null is present and means no fill,
  // so it is not replaced by "fillColor".
  if (v == nullptr) v = m[shape_key("fillColor")];
  if (v == nullptr) return FillRead{};
  if (is_none_value(*v)) return FillRead{true, std::nullopt};
  // An object without a string "type" is not treated as a fill description; it goes to the colour
  // parser at the end as it is.
  const json* type = v->is_object() ? member(*v, "type") : nullptr;
  if (type && type->is_string()) {
    const std::string& t = type->get_ref<const std::string&>();
    auto start = parse_color_json(member(*v, "colorStart"));
    if (!start) return std::unexpected(start.error());
    const std::optional<float> opacity = percent(member(*v, "opacity"));
    if (t == "linear" || t == "radial") {
      auto end = parse_color_json(member(*v, "colorEnd"));
      if (!end) return std::unexpected(end.error());
      Fill f{*start, *end, utils::json_number_or(*v, "angle", 0.0f),
             t == "linear" ? plugin_shape_element::kGradientLinear : plugin_shape_element::kGradientRadial};
      // For a gradient the opacity replaces the alpha of the start colour, and 1 is used when it
      // is missing or unusable. The end colour keeps the alpha it was parsed with.
      f.color[3] = opacity.value_or(1.0f);
      return FillRead{true, f};
    }
    // A type other than the two gradients is read as a solid fill of "colorStart". Here the
    // colour's own alpha survives unless an opacity is given, and then both colours take it.
    Fill f = Fill::solid(*start);
    if (opacity) f.color[3] = f.end_color[3] = *opacity;
    return FillRead{true, f};
  }
  auto colour = parse_color_json(v);
  if (!colour) return std::unexpected(colour.error());
  return FillRead{true, Fill::solid(*colour)};
}

// The width and pattern defaults are what a stroke written as a bare colour ends up with: 2 wide
// and solid.
struct StrokeSpec {
  Color color{0.0f, 0.0f, 0.0f, 1.0f};
  float width = 2.0f;
  std::uint32_t pattern = kPatternSolid;
};
struct StrokeRead {
  bool given = false;
  // Empty both when the map has no stroke and when it says "none"; read_shape_component removes or
  // skips the outline in the same way for both.
  std::optional<StrokeSpec> stroke;
};

// "stroke" is read first, and when it is present the three separate members are not looked at. So
// {"stroke": "#ff0000", "strokeWidth": 5} gives a width of 2.
std::expected<StrokeRead, std::string> parse_stroke(const ShapeMembers& m) {
  if (const json* v = m[shape_key("stroke")]) {
    if (is_none_value(*v)) return StrokeRead{true, std::nullopt};
    StrokeSpec s;
    if (v->is_object()) {
      auto c = parse_color_json(member(*v, "color"));
      if (!c) return std::unexpected(c.error());
      s.color = *c;
      s.width = utils::json_number_or(*v, "width", 2.0f);
      s.pattern = parse_stroke_style(member(*v, "style"));
    } else {
      auto c = parse_color_json(v);
      if (!c) return std::unexpected(c.error());
      s.color = *c;
    }
    return StrokeRead{true, s};
  }
  const json* color = m[shape_key("strokeColor")];
  const json* width = m[shape_key("strokeWidth")];
  const json* style = m[shape_key("strokeStyle")];
  // Any one of the three members is enough to ask for a stroke, so a lone "strokeWidth" does not
  // end here.
  if (!color && !width && !style) return StrokeRead{};
  // A colour of none wins over a width or style given beside it.
  if (color && is_none_value(*color)) return StrokeRead{true, std::nullopt};
  StrokeSpec s;
  auto c = parse_color_json(color);
  if (!c) return std::unexpected(c.error());
  s.color = *c;
  s.width = utils::json_number_or(width, "strokeWidth", 2.0f);
  s.pattern = parse_stroke_style(style);
  return StrokeRead{true, s};
}

std::int32_t read_z(const ShapeMembers& m) {
  const json* z = m[shape_key("zIndex")];
  // "z" is a fallback for a missing "zIndex", not for an unreadable one: that gives 1 without a
  // look at "z".
  if (z == nullptr) z = m[shape_key("z")];
  if (z == nullptr) return 1;
  return plugin_shape_element::json_z_value(*z).value_or(1);
}

Color text_colour(const ShapeMembers& m) {
  if (const json* v = m[shape_key("textColor")]; v && v->is_string()) {
    if (const auto n = utils::hex_color_number(v->get_ref<const std::string&>())) {
      // The number holds red, green and blue from the high byte down: 0xFF8000 becomes about 1,
      // 0.502 and 0. Alpha is fixed at 1, so text colour has no transparency of its own.
      auto ch = [&](int shift) { return static_cast<float>((*n >> shift) & 0xFF) / 255.0f; };
      return {ch(16), ch(8), ch(0), 1.0f};
    }
  }
  return {0.1f, 0.1f, 0.1f, 1.0f};
}

// An empty text is still one empty paragraph: the shape's caret has a line to stand on. A peer's
// text takes the bound of every text read from outside.
std::vector<plugin_text::TextBlock> plain_text_blocks(std::string_view text) {
  std::vector<plugin_text::TextBlock> blocks = plugin_text::blocks_from_plain_text(plugin_text::bounded_plain_text(text));
  if (blocks.empty()) blocks.emplace_back(plugin_text::Paragraph{});
  return blocks;
}

// Builds the complete content from the map and the geometry, with nothing taken from the entity.
// Editing state is carried over afterwards by read_shape_component.
TextBoxContent inline_text_content(const ShapeMembers& m, const Geometry& g, float stroke_inset) {
  const json* mode = m[shape_key("textLayoutMode")];
  const bool bounds = mode && mode->is_string() && mode->get_ref<const std::string&>() == "bounds";
  // In bounds mode the box follows the shape's outer size less the stroke. That choice is not
  // stored in the content; in_bounds_mode recognises it later from the box's numbers, so both
  // sides must compute the rectangle in the same way.
  const TextRect r = bounds ? shape_text_box_size(g, stroke_inset) : shape_inline_text_rect(g);
  TextBoxContent c = plugin_text::text_box_content_new(r[0]);
  c.box_height = r[1];
  c.base_font_size = c.authored_base_font_size = utils::json_number_or(m[shape_key("fontSize")], "fontSize", 24.0f);
  // An array of blocks takes precedence over "text", which is then ignored.
  if (const json* blocks = m[shape_key("blocks")]; blocks && blocks->is_array()) {
    c.blocks = plugin_text::blocks_from_json(*blocks);
  } else {
    const json* text = m[shape_key("text")];
    c.blocks = plain_text_blocks(text && text->is_string() ? text->get_ref<const std::string&>() : "");
  }
  c.font_id = "roboto";
  const Color colour = text_colour(m);
  c.color = {colour[0], colour[1], colour[2], 1.0f};
  c.padding = utils::json_number_or(m[shape_key("padding")], "padding", 0.0f);
  c.center = {r[2], r[3]};
  c.centered = true;
  c.alignment = plugin_text::TextAlign::Center;
  // An unknown or missing value leaves the centre alignment set above.
  if (const json* a = m[shape_key("alignment")]; a && a->is_string()) {
    const auto& s = a->get_ref<const std::string&>();
    if (s == "left") c.alignment = plugin_text::TextAlign::Left;
    if (s == "right") c.alignment = plugin_text::TextAlign::Right;
  }
  c.vertical_align = plugin_text::VerticalAlign::Center;
  // The writer's "middle" matches neither name and so falls back to the centre, which is what it
  // stands for.
  if (const json* a = m[shape_key("verticalAlign")]; a && a->is_string()) {
    const auto& s = a->get_ref<const std::string&>();
    if (s == "top") c.vertical_align = plugin_text::VerticalAlign::Top;
    if (s == "bottom") c.vertical_align = plugin_text::VerticalAlign::Bottom;
  }
  c.resize_mode = plugin_text::ResizeMode::FixedFont;
  c.overflow_clip = true;
  c.needs_layout = true;
  return c;
}

// `sx` and `sy` are the scale stored on the entity. The path is closed, unlike the rings, which
// are open arcs.
PolylineGeometry outline_polyline(const Geometry& g, const StrokeSpec& s, float sx, float sy) {
  PolylineGeometry path;
  store_outline(path, shape_outline_points(g, s.width, s.pattern, sx, sy));
  path.color = s.color;
  path.thickness = s.width;
  path.pattern = s.pattern;
  path.dash_spacing = outline_dash_spacing(s.pattern, s.width);
  path.closed = true;
  path.auxiliary = true;
  return path;
}

// No stroke is stored as the wavy pattern with zero spacing, which keeps it apart from a solid
// stroke. An actual wavy stroke is recorded as solid here; dashed and dotted ones carry their
// spacing along.
DbStrokeStyle db_style_for(const std::optional<StrokeSpec>& s) {
  if (!s) return {kPatternWavy, 0.0f};
  if (s->pattern == kPatternDashed || s->pattern == kPatternDotted) {
    return {s->pattern, outline_dash_spacing(s->pattern, s->width)};
  }
  return {kPatternSolid, 0.0f};
}

// The local z and the no-selection marker are inserted together with the outline, so they leave
// together with it.
void remove_outline(World& world, Entity e) {
  (void)world.remove<PolylineGeometry>(e);
  (void)world.remove<core::LocalZ>(e);
  (void)world.remove<LineElementNoSelection>(e);
}

// The inverse of parse_stroke_style; a value it does not know is written as "solid".
std::string_view pattern_name(std::uint32_t pattern) {
  switch (pattern) {
    case kPatternDashed: return "dashed";
    case kPatternDotted: return "dotted";
    case kPatternWavy: return "wavy";
    default: return "solid";
  }
}

json float_json(float v) { return std::isfinite(v) ? json(static_cast<double>(v)) : json(nullptr); }

json float_pair_json(float a, float b) {
  json::array_t p;
  p.reserve(2);
  p.push_back(float_json(a));
  p.push_back(float_json(b));
  return json(std::move(p));
}

json fill_json(const Fill& f) {
  const Color start = f.color;
  if (f.kind == plugin_shape_element::kGradientLinear || f.kind == plugin_shape_element::kGradientRadial) {
    // percent() accepts whole numbers only, so the value is rounded here: an alpha of 0.333 is
    // written as 33 and reads back as 0.33. On reading, this member replaces the alpha that
    // "colorStart" also holds.
    const double opacity = std::round(static_cast<double>(std::clamp(f.color[3], 0.0f, 1.0f)) * 100.0);
    return json{{"type", f.kind == plugin_shape_element::kGradientLinear ? "linear" : "radial"},
                {"colorStart", color_to_hex_rgba(start)},
                {"colorEnd", color_to_hex_rgba(f.end_color)},
                {"angle", float_json(f.angle)},
                {"opacity", static_cast<std::int64_t>(opacity)}};
  }
  // A solid fill is written as a plain colour string, even if it was read from an object with a
  // type.
  return color_to_hex_rgba(start);
}

bool near(float a, float b) { return std::fabs(a - b) <= 0.01f; }

// The content's box is the bounds-mode rectangle.
bool in_bounds_mode(const World& world, Entity e, const Geometry& g, const TextBoxContent& c) {
  // The outline's thickness has to stand for the same inset that read_shape_component took from
  // the stroke width, or a bounds box would no longer be recognised.
  float inset = 0.0f;
  if (const auto* outline = world.get<PolylineGeometry>(e)) inset = std::fmax(outline->thickness, 0.0f);
  const TextRect r = shape_text_box_size(g, inset);
  if (!c.box_height) return false;
  const float dx = c.center.first - r[2], dy = c.center.second - r[3];
  // Each side may differ by 0.01 and the centre by a distance of 0.01. The numbers alone decide,
  // so a box that happens to match is also taken as bounds mode.
  return near(c.box_width, r[0]) && near(*c.box_height, r[1]) && std::sqrt(dx * dx + dy * dy) <= 0.01f;
}

// Handles the marker that turns a shape's inline text off. It has no content, so reading ignores
// the JSON and writing depends on presence alone.
class SuppressTextFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kDisableShapeTextKey; }
  // read_shape_component builds no text only if the marker is already on the entity when it runs,
  // so the place before ShapeFactory's 4 matters.
  std::uint16_t apply_order() const override { return 2; }
  ApplyResult insert_from_json(World& world, Entity e, const json& j) const override {
    return insert_suppress_inline_text(world, e, j);
  }
  ApplyResult remove(World& world, Entity e) const override { return remove_suppress_inline_text(world, e); }
  ApplyResult set_from_json(World& world, Entity e, const json& j) const override {
    (void)world.remove<core::SuppressInlineText>(e);
    return insert_suppress_inline_text(world, e, j);
  }
  std::optional<json> to_json(const World& world, Entity e) const override {
    return suppress_inline_text_to_json(world, e);
  }
  std::optional<json> to_element_json(const World& world, Entity e) const override { return to_json(world, e); }
};

// Delegates to the functions below. Inserting and setting share one reader and differ in its mode:
// setting also clears a fill or outline the new JSON no longer has.
class ShapeFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kShapeKey; }
  std::uint16_t apply_order() const override { return 4; }
  ApplyResult insert_from_json(World& world, Entity e, const json& j) const override {
    return read_shape_component(world, e, j, ShapeRead::insert);
  }
  ApplyResult remove(World& world, Entity e) const override { return remove_shape_component(world, e); }
  ApplyResult set_from_json(World& world, Entity e, const json& j) const override {
    return read_shape_component(world, e, j, ShapeRead::set);
  }
  std::optional<json> to_json(const World& world, Entity e) const override { return write_shape_element(world, e); }
  // Unlike to_json, this gives nothing for an entity whose type is "sticker", although it has a
  // shape's components.
  std::optional<json> to_element_json(const World& world, Entity e) const override {
    return shape_to_json_unless_sticker(world, e);
  }
  std::optional<json> element_json_after(const World& world, Entity e, const json& written,
                                         core::ElementChange change) const override {
    return shape_element_after(world, e, written, change);
  }
  bool accepts_components(std::span<const json>) const override { return true; }
  void on_changed(World& world, Entity e) const override { shape_on_changed(world, e); }
  std::optional<std::string_view> element_type() const override { return kShapeKey; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{kShapeKey};
  }
};

}  // namespace

// Gives other code the same size rules as parse_geometry: a "size" array first, then "width" and
// "height", then the caller's defaults.
std::pair<float, float> read_shape_size(const json& object, float default_width, float default_height) {
  return read_pair(member(object, "size"), member(object, "width"), member(object, "height"), default_width,
                   default_height);
}

bool is_none_value(const json& value) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  const auto& s = value.get_ref<const std::string&>();
  // The length test has to come first, because this form of std::equal has no end for "none" and a
  // longer string would read past it. The cast keeps tolower defined for bytes above 127. "None"
  // and "NONE" match too.
  return s.size() == 4 && std::equal(s.begin(), s.end(), "none", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Names are case-sensitive, and anything missing or unknown falls back to solid rather than
// failing the shape.
std::uint32_t parse_stroke_style(const json* value) {
  if (value == nullptr || !value->is_string()) return kPatternSolid;
  const auto& s = value->get_ref<const std::string&>();
  if (s == "dashed") return kPatternDashed;
  if (s == "dotted") return kPatternDotted;
  if (s == "wavy") return kPatternWavy;
  return kPatternSolid;
}

// The pointer is passed on even when it is null, so utils::parse_color decides what a missing
// colour means.
std::expected<Color, std::string> parse_color_json(const json* value) {
  auto parsed = utils::parse_color(value);
  if (!parsed) return std::unexpected(parsed.error());
  return Color{parsed->r, parsed->g, parsed->b, parsed->a};
}

std::string color_to_hex_rgba(const Color& color) {
  auto byte = [](float channel) {
    const float scaled = std::round(std::clamp(channel, 0.0f, 1.0f) * 255.0f);
    return static_cast<unsigned>(std::clamp(scaled, 0.0f, 255.0f));
  };
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "#";
  const unsigned alpha = byte(color[3]);
  // Alpha digits are written only when alpha is not full: {1, 0.5, 0, 1} gives "#FF8000", and with
  // an alpha of 0.5 it gives "#FF800080". An alpha that rounds to 255 counts as full.
  for (int i = 0; i < (alpha == 255 ? 3 : 4); ++i) {
    const unsigned b = i == 3 ? alpha : byte(color[static_cast<std::size_t>(i)]);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// The result holds width, height and then the centre's x and y relative to the shape. The inset is
// taken once from the full width and height, not once per side, and sizes stop at 0.
TextRect shape_text_box_size(const Geometry& g, float inset) {
  switch (g.kind) {
    case GeometryKind::Rect:
    case GeometryKind::RoundedRect:
    case GeometryKind::Document: return {std::fmax(g.a - inset, 0.0f), std::fmax(g.b - inset, 0.0f), 0, 0};
    case GeometryKind::SpeechBubble:
      // The box covers four fifths of the height and is shifted so that, without an inset, it runs
      // from -0.5 to 0.3 of the height. A bubble of 160 by 120 with an inset of 2 gets 158 by 94,
      // centred at y = -12.
      return {std::fmax(g.a - inset, 0.0f), std::fmax(0.8f * g.b - inset, 0.0f), 0, -0.1f * g.b};
    case GeometryKind::Database: return db_inline_text_rect(std::fmax(g.a - inset, 0.0f), g.a, g.b);
    default: {
      // The remaining kinds use their whole size, and the inset has no effect on them.
      const auto [w, h] = plugin_shape_element::shape_element_geometry_size(g);
      return {w, h, 0, 0};
    }
  }
}

std::string_view shape_kind_name(GeometryKind kind) {
  for (const KindRow& row : kKinds) {
    if (row.kind == kind) return row.name;
  }
  return "rect";
}

ApplyResult read_shape_component(World& world, Entity e, const json& j, ShapeRead mode) {
  // Geometry, fill and stroke are all parsed before the world is touched, so a shape with a bad
  // kind or colour leaves the entity as it was. An insert that fails later returns at once, with
  // the earlier inserts still in place.
  const ShapeMembers m(j);
  auto geometry = parse_geometry(m);
  if (!geometry) return fail(geometry.error());
  const Geometry g = *geometry;
  auto fill = parse_fill(m);
  if (!fill) return fail(fill.error());
  auto stroke = parse_stroke(m);
  if (!stroke) return fail(stroke.error());
  const auto [x, y] = read_pair(m[shape_key("position")], m[shape_key("x")], m[shape_key("y")], 0.0f, 0.0f);
  const float rotation = utils::json_number_or(m[shape_key("rotation")], "rotation", 0.0f);
  // No separate members stand behind "scale", so a value that is not an array leaves 1 and 1.
  const auto [sx, sy] = read_pair(m[shape_key("scale")], nullptr, nullptr, 1.0f, 1.0f);

  // A changed shape places the element by its own position as loading does where the document
  // holds no "transform"; where it holds one, the transform is applied after it again.
  const bool has_position = m[shape_key("position")] != nullptr || m[shape_key("x")] != nullptr;
  if (!world.has<core::Transform>(e) || (mode == ShapeRead::set && has_position)) {
    // The transform is replaced as a whole, so a missing rotation or scale goes back to 0 or 1.
    // This fits the writer, which leaves out exactly those values.
    if (auto r = world.insert(e, core::Transform{x, y, sx, sy, rotation, 0.0f}); !r) {
      return fail("Failed to insert transform: ", r.error());
    }
  }
  if (!world.has<core::ElementMarker>(e)) (void)world.insert(e, core::ElementMarker{});
  // A type already present is kept, which lets a "layout" or "sticker" carry these components
  // without turning into a plain shape.
  if (!world.has<core::EntityType>(e)) (void)world.insert(e, core::EntityType{"shape"});
  if (!world.has<core::Connectable>(e)) (void)world.insert(e, core::Connectable{});

  if (auto r = world.insert(e, g); !r) return fail("Failed to insert geometry: ", r.error());
  (void)world.insert(e, core::ClipChildren{});
  // On insert a missing fill leaves whatever Fill the entity has; on set it is removed, so that
  // the entity matches the new JSON.
  if (fill->fill) {
    if (auto r = world.insert(e, *fill->fill); !r) return fail("Failed to insert fill: ", r.error());
  } else if (mode == ShapeRead::set) {
    (void)world.remove<Fill>(e);
  }

  const bool db = g.kind == GeometryKind::Database;
  if (stroke->stroke) {
    // Taken from the entity and not from the parsed scale, since a transform that was already
    // there may have been kept above.
    const auto [tsx, tsy] = transform_scale(world, e);
    PolylineGeometry path = outline_polyline(g, *stroke->stroke, tsx, tsy);
    // The path is moved into the world by the next line, while the ring sync still needs its
    // colour, pattern and thickness.
    const PolylineGeometry copy = path;
    if (auto r = world.insert(e, std::move(path)); !r) return fail("Failed to insert stroke: ", r.error());
    if (auto r = world.insert(e, core::LocalZ{1}); !r) return fail("Failed to insert local z: ", r.error());
    if (auto r = world.insert(e, LineElementNoSelection{}); !r) {
      return fail("Failed to insert line-element no-selection marker: ", r.error());
    }
    if (auto r = sync_db_top_rings(world, e, g, copy, tsx, tsy); !r) {
      return fail("Failed to sync db top rings: " + r.error().text);
    }
    if (db) {
      if (auto r = world.insert(e, db_style_for(stroke->stroke)); !r) {
        return fail("Failed to insert db stroke style: ", r.error());
      }
    }
  } else {
    // Rings are dropped in both modes, the outline itself only on set.
    if (mode == ShapeRead::set) remove_outline(world, e);
    remove_db_top_rings(world, e);
    if (db) {
      if (auto r = world.insert(e, db_style_for(std::nullopt)); !r) {
        return fail("Failed to insert db stroke style: ", r.error());
      }
    }
  }

  const auto [w, h] = plugin_shape_element::shape_element_geometry_size(g);
  // The box is centred on the origin and leaves the scale out: a size of 120 by 80 gives -60, -40,
  // 60 and 40.
  if (auto r = world.insert(e, core::BoundingBox{-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f}); !r) {
    return fail("Failed to insert bounds: ", r.error());
  }
  const core::ZIndex z{read_z(m), core::kNormalLayer};
  if (const core::ZIndex* current = world.get<core::ZIndex>(e)) {
    // An equal stacking value is neither written nor marked, so restyling a shape does not report
    // a change of order.
    if (!(*current == z)) {
      *world.get_mut<core::ZIndex>(e) = z;
      world.tracker().mark_changed<core::ZIndex>(e);
    }
  } else if (auto r = world.insert(e, z); !r) {
    return fail("Failed to insert z-index: ", r.error());
  }

  // Geometry, paint, bounds and stacking are complete at this point; the rest is text alone, which
  // the marker switches off.
  if (world.has<core::SuppressInlineText>(e)) return {};
  // Matches the inset in_bounds_mode later takes from the outline, so a bounds box is recognised
  // when the shape is written.
  const float inset = stroke->stroke ? stroke->stroke->width : 0.0f;
  TextBoxContent content = inline_text_content(m, g, inset);
  if (const TextBoxContent* old = world.get<TextBoxContent>(e)) {
    // A remote restyle must not end the local user's edit. Text typed here and not committed
    // yet comes back in the component (a remote write keeps the fields of such an edit); the
    // host's own editor keeps its text.
    if (old->js_editing) content.blocks = old->blocks;
    // Has to run before the insert below, which replaces the old content that `old` points to.
    plugin_text::copy_editing_state(content, *old);
  }
  if (auto r = world.insert(e, std::move(content)); !r) return fail("Failed to insert text content: ", r.error());
  // Links that exist are left alone, so a restyle does not lose what they refer to.
  if (!world.has<plugin_text::TextBoxLinks>(e)) {
    if (auto r = world.insert(e, plugin_text::TextBoxLinks{}); !r) {
      return fail("Failed to insert textbox links: ", r.error());
    }
  }
  return {};
}

std::optional<json> write_shape_element(const World& world, Entity e) {
  const Geometry* g = world.get<Geometry>(e);
  if (g == nullptr) return std::nullopt;
  const auto* t = world.get<core::Transform>(e);
  const TextBoxContent* c = world.get<TextBoxContent>(e);
  // With the marker set, leftover content is treated as absent, and all members that describe text
  // are left out together.
  if (c != nullptr && world.has<core::SuppressInlineText>(e)) c = nullptr;
  const auto* type = world.get<core::EntityType>(e);
  const auto* z = world.get<core::ZIndex>(e);
  if (type && type->name == "layout") z = nullptr;
  const Fill* fill = world.get<Fill>(e);
  const auto* outline = world.get<PolylineGeometry>(e);
  // Every serialisation of a shape goes through here (two per shape and edit), so the members
  // go in in key order, each at the end of the map: no search for its place.
  json out(json::value_t::object);
  json::object_t& o = out.get_ref<json::object_t&>();
  // New members must be added at their sorted place among the calls below. A std::map still files
  // a wrongly hinted key correctly, but has to search for its place.
  const auto put = [&o](std::string_view key, json value) { o.emplace_hint(o.end(), key, std::move(value)); };
  const auto pair = float_pair_json;
  if (c) {
    put("alignment", c->alignment == plugin_text::TextAlign::Left    ? "left"
                     : c->alignment == plugin_text::TextAlign::Right ? "right"
                                                                      : "center");
    if (!c->blocks.empty()) put("blocks", plugin_text::blocks_to_json_array(c->blocks));
  }
  if (g->kind == GeometryKind::RoundedRect) put("cornerRadius", float_json(g->c));
  // Written even without a fill: null reads back as an explicit none, so the member is present in
  // every shape.
  put("fill", fill ? fill_json(*fill) : json(nullptr));
  if (g->kind == GeometryKind::Document) put("foldSize", float_json(g->c));
  if (c) {
    put("fontSize", float_json(c->base_font_size));
    put("padding", float_json(c->padding));
  }
  if (t) put("position", pair(t->x, t->y));
  if (g->kind == GeometryKind::Circle) put("radius", float_json(g->a));
  // Rotation and scale are left out at their neutral values, which are the reader's defaults, so
  // nothing is lost.
  if (t && t->rotation != 0.0f) put("rotation", float_json(t->rotation));
  if (g->kind == GeometryKind::Ellipse) {
    put("rx", float_json(g->a));
    put("ry", float_json(g->b));
  }
  if (t && (t->scale_x != 1.0f || t->scale_y != 1.0f)) put("scale", pair(t->scale_x, t->scale_y));
  put("shape", shape_kind_name(g->kind));
  // Circle and ellipse keep radii in `a` and `b`, already written above, and the reader takes no
  // "size" for them.
  if (g->kind != GeometryKind::Circle && g->kind != GeometryKind::Ellipse) put("size", pair(g->a, g->b));
  if (outline) {
    // Its members in key order too: a braced list would build each pair as an array first.
    json stroke(json::value_t::object);
    json::object_t& s = stroke.get_ref<json::object_t&>();
    s.emplace_hint(s.end(), "color", color_to_hex_rgba(outline->color));
    s.emplace_hint(s.end(), "style", pattern_name(outline->pattern));
    s.emplace_hint(s.end(), "width", float_json(outline->thickness));
    put("stroke", std::move(stroke));
  }
  if (c) {
    // Asks for truncated channel bytes, where color_to_hex_rgba rounds: the default grey of 0.1 is
    // 25.5 out of 255, so 19 here and 1A there.
    put("textColor",
        utils::color_to_hex_rgb(utils::Rgba{c->color.r, c->color.g, c->color.b, 1.0f}, utils::ChannelByte::truncate));
    if (in_bounds_mode(world, e, *g, *c)) put("textLayoutMode", "bounds");
  }
  put("type", "shape");
  if (c) {
    put("verticalAlign", c->vertical_align == plugin_text::VerticalAlign::Top      ? "top"
                         : c->vertical_align == plugin_text::VerticalAlign::Bottom ? "bottom"
                                                                                   : "middle");
  }
  if (z) put("zIndex", z->z);
  return out;
}

// For a sticker the shape's components are not the element, so no JSON is given out for it as a
// shape.
std::optional<json> shape_to_json_unless_sticker(const World& world, Entity e) {
  if (const auto* type = world.get<core::EntityType>(e); type && type->name == "sticker") return std::nullopt;
  return write_shape_element(world, e);
}

// The stacking value enters the element only as its "zIndex" member, which a layout leaves out,
// and the position only as its "position".
std::optional<json> shape_element_after(const World& world, Entity e, const json& written, core::ElementChange change) {
  const auto* type = world.get<core::EntityType>(e);
  if (type && type->name == "sticker") return std::nullopt;
  if (!written.is_object() || !world.has<Geometry>(e)) return std::nullopt;
  // Works on a copy, and members other than the changed one are carried over untouched. The result
  // has to equal what write_shape_element would give, so a change to how it writes "zIndex" or
  // "position" must be repeated here.
  json out = written;
  json::object_t& o = out.get_ref<json::object_t&>();
  if (change == core::ElementChange::stacking) {
    const auto* z = world.get<core::ZIndex>(e);
    // The same exception as in write_shape_element; a "zIndex" left in the copy is then erased.
    if (type && type->name == "layout") z = nullptr;
    if (z) {
      o.insert_or_assign("zIndex", z->z);
    } else {
      o.erase("zIndex");
    }
  } else {
    // Every change other than stacking is handled as a move.
    const auto* t = world.get<core::Transform>(e);
    const auto at = o.find("position");
    // A "position" that is not a pair fails this test and is replaced as a whole by the next
    // branch.
    if (t && at != o.end() && at->second.is_array() && at->second.size() == 2) {
      // The copied pair takes the new numbers where it is: no second pair is built.
      at->second[0] = float_json(t->x);
      at->second[1] = float_json(t->y);
    } else if (t) {
      o.insert_or_assign("position", float_pair_json(t->x, t->y));
    } else {
      o.erase("position");
    }
  }
  return out;
}

ApplyResult remove_shape_component(World& world, Entity e) {
  // All children go, text runs included, whereas shape_on_changed touches the rings alone.
  for (const Entity child : world.children_of(e)) (void)world.world_despawn(child);
  // remove returns the old value, which tells whether there was one. The marks at the end are set
  // only for components that were really there.
  const bool had_text = world.remove<TextBoxContent>(e).has_value();
  const bool had_links = world.remove<plugin_text::TextBoxLinks>(e).has_value();
  (void)world.remove<core::Transform>(e);
  (void)world.remove<core::ZIndex>(e);
  (void)world.remove<core::ElementMarker>(e);
  (void)world.remove<Geometry>(e);
  (void)world.remove<Fill>(e);
  (void)world.remove<PolylineGeometry>(e);
  const bool had_local_z = world.remove<core::LocalZ>(e).has_value();
  (void)world.remove<LineElementNoSelection>(e);
  (void)world.remove<core::BoundingBox>(e);
  if (had_text) world.tracker().mark_changed<TextBoxContent>(e);
  if (had_links) world.tracker().mark_changed<plugin_text::TextBoxLinks>(e);
  if (had_local_z) world.tracker().mark_changed<core::LocalZ>(e);
  return {};
}

void shape_on_changed(World& world, Entity e) {
  const Geometry* g = world.get<Geometry>(e);
  const bool db = g && g->kind == GeometryKind::Database;
  if (g != nullptr) {
    // Only the rings are rebuilt: the other children of the shape are its
    // text runs, which must outlive a remote change or an undo.
    std::optional<PolylineGeometry> outline;
    // A copy, because the sync inserts paths on the ring entities while it still reads the
    // outline.
    if (const auto* o = world.get<PolylineGeometry>(e)) outline = *o;
    const auto [sx, sy] = transform_scale(world, e);
    (void)sync_db_top_rings(world, e, *g, outline, sx, sy);
  }
  // Other kinds may keep their layout if it is still current and the run children match their
  // links, or there are no links. A database shape skips this test and is laid out again on each
  // change.
  if (!db && plugin_text::text_layout_is_current(world, e)) {
    const auto* links = world.get<plugin_text::TextBoxLinks>(e);
    if (links == nullptr || plugin_text::run_children_current(world, *links)) return;
  }
  if (TextBoxContent* c = world.get_mut<TextBoxContent>(e)) {
    c->needs_layout = true;
    // The old layout is dropped together with the request for a new one, so outdated lines are not
    // used in between.
    c->layout.reset();
    world.tracker().mark_changed<TextBoxContent>(e);
  }
}

// The caller owns the factories. They come in the same order as their apply_order values, 2 and
// then 4.
std::vector<std::unique_ptr<core::ComponentFactory>> shape_factories() {
  std::vector<std::unique_ptr<core::ComponentFactory>> out;
  out.push_back(std::make_unique<SuppressTextFactory>());
  out.push_back(std::make_unique<ShapeFactory>());
  return out;
}

}  // namespace tarvel::plugin_shape
