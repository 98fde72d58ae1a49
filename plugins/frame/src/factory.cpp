/*
 * Builds, updates and serialises the "frame" component. One frame is spread over several
 * components of its entity (Frame, Transform, BoundingBox, Geometry, Fill and a border
 * PolylineGeometry) plus a separate title text entity linked back to it. frame_insert_from_json
 * creates these parts, frame_set_from_json brings them up to date in place, and
 * frame_component_to_json reads them back into one flat object. The Frame holds the style and the
 * title's entity id, and the other parts carry copies, so a style change has to reach both.
 * FrameFactory passes the registry's calls on to the free functions.
 */
#include "tarvel/plugins/frame/factory.hpp"

#include <cmath>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/plugins/frame/lib.hpp"
#include "tarvel/plugins/frame/style.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/factories.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/range_edits.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_frame {

namespace {

using nlohmann::json;
using plugin_line_element::LineElementNoSelection;
using plugin_line_element::PolylineGeometry;
using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;
using plugin_text::TextBoxContent;

// These are fixed by kind; a "zIndex" in the properties is not read here. The frame sits on the
// back layer and its title on the normal layer.
constexpr std::int32_t kFrameZ = -1000;
constexpr std::int32_t kTitleZ = -999;

// A number finite as an f32; none for anything else.
std::optional<float> number_of(const json& props, std::string_view key) {
  const json* v = utils::json_member(props, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return utils::json_f32_number(*v, key);
}

// A peer's place and sides within the element bounds.
float coordinate_of(const json& props, std::string_view key) {
  return core::bounded_coordinate(number_of(props, key).value_or(0.0f));
}
// The fallback serves twice: for a side that is absent or not a number, and as the second argument
// of bounded_side.
float side_of(const json& props, std::string_view key, float fallback) {
  return core::bounded_side(number_of(props, key).value_or(fallback), fallback);
}

std::optional<std::string> string_of(const json& props, std::string_view key) {
  const json* v = utils::json_member(props, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A number the JSON writer can hold: NaN and infinities go out as 0.
json num(float v) { return std::isfinite(v) ? json(static_cast<double>(v)) : json(0.0); }

plugin_text::Colour rgba(const Color& c) { return plugin_text::Colour{c[0], c[1], c[2], c[3]}; }

std::unexpected<core::ApplyError> fail(const char* what, const core::WorldError& error) {
  return std::unexpected(core::ApplyError::parse_error(std::string("Failed to insert ") + what + ": " +
                                                       error.debug_string()));
}

PolylineGeometry border_polyline(float w, float h, float stroke_width, const Color& color, std::uint32_t style) {
  PolylineGeometry p;
  for (const auto& pt : frame_border_points(w, h)) p.points.push_back(pt);
  p.color = color;
  p.thickness = stroke_width;
  p.pattern = style;
  // Spacing scales with the border width: at width 2 a dashed border gets 24 and a dotted one 6.
  // Other styles get 0.
  p.dash_spacing = style == kStrokeDashed ? 12.0f * stroke_width : style == kStrokeDotted ? 3.0f * stroke_width : 0.0f;
  p.closed = true;
  p.auxiliary = true;
  return p;
}

// Copies the fields one by one instead of assigning the whole polyline, so whatever else the
// existing PolylineGeometry holds is left as it is.
void update_border(PolylineGeometry& p, float w, float h, float stroke_width, const Color& color,
                   std::uint32_t style) {
  const PolylineGeometry fresh = border_polyline(w, h, stroke_width, color, style);
  p.points = fresh.points;
  p.color = fresh.color;
  p.thickness = fresh.thickness;
  p.pattern = fresh.pattern;
  p.dash_spacing = fresh.dash_spacing;
  p.closed = true;
  p.auxiliary = true;
}

std::uint64_t plain_length(const std::vector<plugin_text::TextBlock>& blocks) {
  return plugin_text::blocks_to_plain_text(blocks).size();
}

// The stored id alone is not enough: is_title_of must confirm that the entity is this frame's
// title. Otherwise the result is empty and the callers spawn a new title.
std::optional<Entity> kept_title(const World& world, Entity e) {
  const Frame* f = ecs_get_frame(world, e);
  if (f == nullptr || !f->title_text || !is_title_of(world, e, *f->title_text)) return std::nullopt;
  return f->title_text;
}

// Initial sides for a frame; the same 400 by 300 serves as the fallback when properties give no
// usable width or height.
struct FrameSize {
  float width = 400.0f;
  float height = 300.0f;
};

class FrameFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kFrameKey; }
  // Reports no field names for any pair of values.
  std::vector<std::string> changed_fields(const json&, const json&) const override { return {}; }
  ApplyResult insert_from_json(World& world, Entity e, const json& j) const override {
    return frame_insert_from_json(world, e, j);
  }
  ApplyResult remove(World& world, Entity e) const override { return frame_remove(world, e); }
  ApplyResult set_from_json(World& world, Entity e, const json& j) const override {
    return frame_set_from_json(world, e, j);
  }
  std::optional<json> to_json(const World& world, Entity e) const override { return frame_component_to_json(world, e); }
  // Document and element JSON are the same object for a frame.
  std::optional<json> to_element_json(const World& world, Entity e) const override {
    return frame_component_to_json(world, e);
  }
  void on_changed(World& world, Entity e) const override { frame_on_changed(world, e); }
  void sync_owner_from_child(World& world, Entity owner, Entity child) const override {
    frame_sync_title_from_child(world, owner, child);
  }
  std::optional<Entity> owner_entity(const World& world, Entity e) const override {
    return frame_owner_entity(world, e);
  }
  std::optional<std::pair<json, json>> owner_edit_json(World& world, Entity owner, Entity child) const override {
    return frame_owner_edit_json(world, owner, child);
  }
  std::vector<Entity> child_entities(const World& world, Entity e) const override {
    return frame_child_entities(world, e);
  }
  std::vector<Entity> contained_entities(const World& world, Entity e) const override {
    return frame_contained_entities(world, e);
  }
  std::optional<std::string_view> element_type() const override { return kFrameKey; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{kFrameKey};
  }
};

}  // namespace

// Corners run from the top left through top right, bottom right and bottom left, and the first is
// repeated at the end. For 300 by 200 that is (-150, -100), (150, -100), (150, 100), (-150, 100),
// (-150, -100).
std::array<std::pair<float, float>, 5> frame_border_points(float w, float h) {
  const float hw = w / 2.0f, hh = h / 2.0f;
  return {{{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}, {-hw, -hh}}};
}

void set_title_background(std::vector<plugin_text::TextBlock>& blocks, const Color& fill) {
  // An empty background is written too, so a fill with alpha 0 clears one set earlier instead of
  // leaving it behind.
  std::optional<plugin_text::Colour> bg;
  if (fill[3] > 0.0f) bg = rgba(fill);
  // The range spans the whole title, measured on its plain text, so the blocks must already hold
  // the final text when this runs.
  plugin_text::apply_style_to_range(blocks, 0, plain_length(blocks),
                                    [&](plugin_text::TextStyle& s) { s.bg_color = bg; });
}

// Creates the title as its own entity and returns it; the caller must store the id in
// Frame::title_text, or kept_title will not find it and the next update spawns another one.
Entity spawn_frame_title_text(World& world, Entity frame, float w, float h, std::string_view title,
                              const Color& title_color, const Color& title_fill_color) {
  TextBoxContent c = plugin_text::text_box_content_new(w);
  c.base_font_size = kTitleFontSize;
  c.authored_base_font_size = kTitleFontSize;
  c.font_id = "roboto";
  c.color = rgba(title_color);
  c.box_height = kTitleHeight;
  c.padding = 4.0f;
  c.single_line = true;
  c.overflow_clip = true;
  c.alignment = plugin_text::TextAlign::Left;
  c.vertical_align = plugin_text::VerticalAlign::Bottom;
  c.resize_mode = plugin_text::ResizeMode::FixedFont;
  c.needs_layout = true;
  // Text first, background second: the background is a style on the text runs, and replacing the
  // blocks afterwards would lose it.
  c.blocks = title_text_paragraphs(title);
  set_title_background(c.blocks, title_fill_color);

  // The title's place is relative to the frame, its Parent. Its box starts kTitleHeight above the
  // frame's top edge and is kTitleHeight high, so its lower edge meets that top edge: for a frame
  // 200 high the box ends at y -100.
  const Entity t = world.spawn_empty_entity();
  (void)world.insert(t, core::Transform{-w / 2.0f, -h / 2.0f - kTitleHeight, 1.0f, 1.0f, 0.0f, 0.0f});
  (void)world.insert(t, core::BoundingBox{0.0f, 0.0f, w, kTitleHeight});
  (void)world.insert(t, std::move(c));
  (void)world.insert(t, plugin_text::TextBoxLinks{});
  (void)world.insert(t, FrameTitleLink{frame});
  (void)world.insert(t, core::FixedScreenSize{});
  (void)world.insert(t, core::Parent{frame});
  (void)world.insert(t, core::NoRotation{});
  (void)world.insert(t, core::ZIndex{kTitleZ, core::kNormalLayer});
  world.tracker().mark_entity_spawned(t);
  return t;
}

void ensure_frame_border(World& world, Entity e, float w, float h, float stroke_width, const Color& stroke_color,
                         std::uint32_t stroke_style) {
  // An existing border is changed in place and keeps its LocalZ and selection marker. No change
  // mark is set here, so the caller has to mark PolylineGeometry.
  if (auto* p = world.get_mut<PolylineGeometry>(e)) {
    update_border(*p, w, h, stroke_width, stroke_color, stroke_style);
    return;
  }
  // A frame that is gone takes no border: the inserts below fail and are ignored.
  (void)world.insert(e, border_polyline(w, h, stroke_width, stroke_color, stroke_style));
  (void)world.insert(e, core::LocalZ{1});
  (void)world.insert(e, LineElementNoSelection{});
}

ApplyResult frame_insert_from_json(World& world, Entity e, const json& props) {
  Frame f;
  // Applied to a default Frame, so style keys absent from the properties leave the defaults of
  // Frame standing.
  apply_frame_style(f, read_frame_style(props));
  f.title = string_of(props, "title").value_or("Frame");
  f.notes = string_of(props, "notes").value_or("");
  const auto preset_name = string_of(props, "sizePreset");
  // An unknown preset name counts as custom, the same as no name.
  f.size_preset = preset_name ? frame_preset_from_name(*preset_name).value_or(FrameSizePreset::custom)
                              : FrameSizePreset::custom;
  const auto orientation = string_of(props, "orientation");
  // Any other orientation text, or none, takes the preset's own default.
  f.landscape = orientation == "landscape"  ? true
                : orientation == "portrait" ? false
                                            : preset_default_landscape(f.size_preset);
  FrameSize size{side_of(props, "width", 400.0f), side_of(props, "height", 300.0f)};
  const bool has_width = utils::json_member(props, "width") != nullptr;
  const bool has_height = utils::json_member(props, "height") != nullptr;
  // A preset supplies both sides as soon as one is missing: with a preset and a width of 500 but
  // no height, the 500 is dropped too. With both keys present, the given sides win over the
  // preset.
  if (f.size_preset != FrameSizePreset::custom && (!has_width || !has_height)) {
    const PresetSize p = oriented_frame_preset_size(f.size_preset, f.landscape);
    size = {p.width, p.height};
  }
  const float w = size.width, h = size.height;
  const float x = coordinate_of(props, "x");
  const float y = coordinate_of(props, "y");

  // Looked up before the new Frame replaces the old one below, since the link to the title lives
  // in the old one. This keeps a repeated insert from leaving the frame with two titles.
  const std::optional<Entity> keep = kept_title(world, e);

  // A "transform" read first places the frame; its own x and y only while there is none.
  if (!world.has<core::Transform>(e)) {
    if (auto r = world.insert(e, core::Transform{x, y, 1.0f, 1.0f, 0.0f, 0.0f}); !r) return fail("transform", r.error());
  }
  // x and y name the frame's centre: a width of 300 reaches from -150 to 150 around it.
  if (auto r = world.insert(e, core::BoundingBox{-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f}); !r) {
    return fail("bounds", r.error());
  }
  if (auto r = world.insert(e, core::NoRotation{}); !r) return fail("NoRotation", r.error());
  if (auto r = world.insert(e, Geometry::sized(GeometryKind::Rect, w, h)); !r) return fail("geometry", r.error());
  if (auto r = world.insert(e, Fill::solid(f.fill_color)); !r) return fail("fill", r.error());
  if (auto r = world.insert(e, border_polyline(w, h, f.stroke_width, f.stroke_color, f.stroke_style)); !r) {
    return fail("stroke", r.error());
  }
  if (auto r = world.insert(e, core::LocalZ{1}); !r) return fail("local z", r.error());
  if (auto r = world.insert(e, LineElementNoSelection{}); !r) return fail("line no selection", r.error());
  if (auto r = world.insert(e, core::ZIndex{kFrameZ, core::kBackLayer}); !r) return fail("z-index", r.error());
  // Spawned after the inserts above have succeeded, so an early return from one of them leaves no
  // stray title entity. It must also come before f is moved into the world, because f carries the
  // title's id.
  f.title_text = keep ? *keep : spawn_frame_title_text(world, e, w, h, f.title, f.title_color, f.title_fill_color);
  if (auto r = world.insert(e, std::move(f)); !r) return fail("frame", r.error());
  mark_frame_changed(world, e);
  // An entity that already has a marker or a type keeps it.
  if (!world.has<core::ElementMarker>(e)) (void)world.insert(e, core::ElementMarker{});
  if (!world.has<core::EntityType>(e)) (void)world.insert(e, core::EntityType{std::string(kFrameKey)});
  return {};
}

ApplyResult frame_set_from_json(World& world, Entity e, const json& props) {
  Frame* current = ecs_get_mut_frame(world, e);
  // An update for an entity without a Frame becomes a full insert, so callers need not check
  // first.
  if (current == nullptr) return frame_insert_from_json(world, e, props);
  // Absent coordinates read as 0 and absent sides as 400 and 300, the same fallbacks as on insert.
  const float x = coordinate_of(props, "x");
  const float y = coordinate_of(props, "y");
  const float w = side_of(props, "width", 400.0f);
  const float h = side_of(props, "height", 300.0f);

  // Title and notes stay when absent: a partial update must not rename the frame.
  if (auto title = string_of(props, "title")) current->title = std::move(*title);
  if (auto notes = string_of(props, "notes")) current->notes = std::move(*notes);
  // Works on the frame's present values, so an absent style key changes nothing.
  apply_frame_style(*current, read_frame_style(props));
  // Copied because the inserts and the title spawn below can move components in the store; current
  // must not be used after them.
  const Frame f = *current;

  if (auto* t = world.get_mut<core::Transform>(e)) {
    t->x = x;
    t->y = y;
  } else {
    // The document's transform went: the frame's own place holds again, as when loaded.
    (void)world.insert(e, core::Transform{x, y, 1.0f, 1.0f, 0.0f, 0.0f});
  }
  if (auto* b = world.get_mut<core::BoundingBox>(e)) *b = core::BoundingBox{-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f};
  if (auto* g = world.get_mut<Geometry>(e); g && g->kind == GeometryKind::Rect) {
    g->a = w;
    g->b = h;
  }
  if (auto* fill = world.get_mut<Fill>(e)) *fill = Fill::solid(f.fill_color);

  Entity title = kept_title(world, e).value_or(Entity{});
  // The title may be gone or belong to another frame. The new id is written through a freshly
  // fetched Frame pointer, as spawning may have invalidated the earlier one.
  if (!kept_title(world, e)) {
    title = spawn_frame_title_text(world, e, w, h, f.title, f.title_color, f.title_fill_color);
    ecs_get_mut_frame(world, e)->title_text = title;
  }
  if (auto* c = world.get_mut<TextBoxContent>(title)) {
    // While someone edits the title its text is left alone, so an incoming update does not
    // overwrite the typing. Equal text is left alone too, which keeps the existing blocks and
    // their styles; colour and background below are applied in either case.
    if (!c->is_editing && !c->js_editing && plugin_text::blocks_to_plain_text(c->blocks) != f.title) {
      c->blocks = title_text_paragraphs(f.title);
    }
    c->color = rgba(f.title_color);
    set_title_background(c->blocks, f.title_fill_color);
    // The title fill lives in the text background, so the box's own fill is cleared and the two
    // cannot both show.
    c->fill_color.reset();
    c->needs_layout = true;
    world.tracker().mark_changed<TextBoxContent>(title);
  }
  if (auto* p = world.get_mut<PolylineGeometry>(e)) update_border(*p, w, h, f.stroke_width, f.stroke_color, f.stroke_style);

  // Marks come last, once the values are final. They are set even if a value came out unchanged.
  world.tracker().mark_changed<core::Transform>(e);
  world.tracker().mark_changed<core::BoundingBox>(e);
  mark_frame_changed(world, e);
  world.tracker().mark_changed<Fill>(e);
  world.tracker().mark_changed<PolylineGeometry>(e);
  return {};
}

std::optional<json> frame_component_to_json(const World& world, Entity e) {
  const Frame* f = ecs_get_frame(world, e);
  const auto* t = world.get<core::Transform>(e);
  const auto* b = world.get<core::BoundingBox>(e);
  if (f == nullptr || t == nullptr || b == nullptr) return std::nullopt;
  // Start from the Frame's style, then let the live Fill and border polyline override it, since
  // those are the components that hold the shown colours. A fill that is not solid has no single
  // colour to report, so the Frame's stays.
  Color fill = f->fill_color;
  if (const auto* fc = world.get<Fill>(e); fc && fc->kind == plugin_shape_element::kFillSolid) fill = fc->color;
  Color stroke = f->stroke_color;
  float stroke_width = f->stroke_width;
  std::uint32_t style = f->stroke_style;
  if (const auto* p = world.get<PolylineGeometry>(e)) {
    stroke = p->color;
    stroke_width = p->thickness;
    style = p->pattern;
  }
  // Colour strings carry no alpha, so opacity goes out as its own percentage: alpha 0.5 gives 50.
  // A border of width 0 reads "none" even when its colour is opaque.
  const bool stroke_none = stroke[3] <= 0.0f || stroke_width <= 0.0f;
  return json{{"type", "frame"},
              {"x", num(t->x)},
              {"y", num(t->y)},
              {"width", num(b->max_x - b->min_x)},
              {"height", num(b->max_y - b->min_y)},
              {"title", f->title},
              {"notes", f->notes},
              {"sizePreset", frame_preset_name(f->size_preset)},
              {"orientation", f->landscape ? "landscape" : "portrait"},
              {"fillColor", fill[3] <= 0.0f ? std::string("none") : color_to_hex(fill)},
              {"fillOpacity", opacity_percent(fill[3])},
              {"strokeColor", stroke_none ? std::string("none") : color_to_hex(stroke)},
              {"strokeOpacity", opacity_percent(stroke[3])},
              {"strokeWidth", num(stroke_width)},
              {"strokeStyle", stroke_style_name(style)},
              {"titleColor", color_to_hex(f->title_color)},
              {"titleFillColor", f->title_fill_color[3] <= 0.0f ? std::string("none") : color_to_hex(f->title_fill_color)},
              {"titleFillOpacity", opacity_percent(f->title_fill_color[3])}};
}

ApplyResult frame_remove(World&, Entity) { return {}; }

std::unique_ptr<core::ComponentFactory> make_frame_factory() { return std::make_unique<FrameFactory>(); }

}  // namespace tarvel::plugin_frame
