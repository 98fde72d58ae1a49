/*
 * Translates between the styling of shape entities and JSON. For edits, shape_apply_props parses a
 * patch once into a StylePatch and runs it over the entities, fill before stroke; patch_stroke
 * also keeps the outline points, dash spacing, database rings and bounding box in step with the
 * new style. For reads, shape_element_props emits the same flat key names that read_patch accepts,
 * so its shape object can be sent back as a patch. Edited components are reported to the world's
 * change tracker, which the shape system reads to decide which outlines to refresh.
 */
#include "tarvel/plugins/shape/plugin.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/shape-element/geometry.hpp"
#include "tarvel/plugins/shape/bundle.hpp"
#include "tarvel/plugins/shape/factory.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/element_record.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_shape {

namespace {

using nlohmann::json;
using core::Entity;
using core::World;
using plugin_line_element::LineElementNoSelection;
using plugin_shape_element::Color;
using plugin_shape_element::DbStrokeStyle;
using plugin_shape_element::Fill;
using plugin_text::TextBoxContent;

// Width differences up to this size count as no change, so patching a stroke with its current
// width does not by itself force new outline points.
constexpr float kFloatEpsilon = 1.1920929e-7f;

// Text content alone is not enough: an entity carrying SuppressInlineText is treated as having no
// text, both in the capabilities and in the props.
bool has_inline_text(const World& world, Entity e) {
  return world.has<TextBoxContent>(e) && !world.has<core::SuppressInlineText>(e);
}

// The alpha channel is left out here because opacity travels separately as a percentage. Channels
// are rounded, so 0.5 becomes 128 and prints as 80.
std::string hex6(const Color& c) {
  return utils::color_to_hex_rgb(utils::Rgba{c[0], c[1], c[2], 1.0f}, utils::ChannelByte::round);
}

// Clamping comes before rounding, so out-of-range alphas still report 0 to 100; 0.456 gives 46.
int percent_of(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 100.0f)); }

std::string_view pattern_name(std::uint32_t pattern) {
  switch (pattern) {
    case kPatternDashed: return "dashed";
    case kPatternDotted: return "dotted";
    case kPatternWavy: return "wavy";
    default: return "solid";
  }
}

// Matching is exact and case-sensitive, and an unknown word falls back to solid instead of being
// rejected.
std::uint32_t pattern_of(std::string_view s) {
  if (s == "dashed") return kPatternDashed;
  if (s == "dotted") return kPatternDotted;
  if (s == "wavy") return kPatternWavy;
  return kPatternSolid;
}

// The word is wrapped in a JSON value so that the shared is_none_value test decides what counts as
// none.
bool is_none_word(std::string_view s) { return is_none_value(json(s)); }

// A key of the patch, or its fallback member of a nested object.
const json* patch_value(const json& patch, std::string_view key, std::string_view object, std::string_view field) {
  // The flat key has precedence: with both strokeColor and stroke.color in a patch, the nested one
  // is not looked at.
  if (const json* v = utils::json_member(patch, key)) return v;
  // An empty object name marks keys that have no nested form, such as fillAngle.
  if (object.empty()) return nullptr;
  if (const json* o = utils::json_member(patch, object)) return utils::json_member(*o, field);
  return nullptr;
}

std::optional<std::string> patch_string(const json* v) {
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}
std::optional<float> patch_number(const json* v) { return utils::json_f32_number(v, "a style number"); }
// Turns a whole percentage into a 0 to 1 fraction: 45 gives 0.45 and 250 is capped to 1. A value
// json_unsigned does not accept leaves the field unset.
std::optional<float> patch_percent(const json* v) {
  const auto n = v ? utils::json_unsigned(*v) : std::nullopt;
  if (!n) return std::nullopt;
  return static_cast<float>(std::min<std::uint64_t>(*n, 100)) / 100.0f;
}

// A parsed patch in which an empty optional means "leave this property alone". Colours stay as
// text, because the word for none must be told apart from a colour that fails to parse, and
// parse_patch_color returns nullopt for both.
struct StylePatch {
  std::optional<std::string> stroke_color;
  std::optional<float> stroke_width;
  std::optional<std::string> stroke_style;
  std::optional<float> stroke_opacity;
  std::optional<std::string> fill_color;
  std::optional<float> fill_opacity;
  std::optional<std::string> fill_type;
  std::optional<std::string> fill_color_end;
  std::optional<float> fill_angle;

  bool touches_fill() const { return fill_color || fill_opacity || fill_type || fill_color_end || fill_angle; }
  bool touches_stroke() const { return stroke_color || stroke_width || stroke_style || stroke_opacity; }
};

StylePatch read_patch(const json& p) {
  StylePatch s;
  s.stroke_color = patch_string(patch_value(p, "strokeColor", "stroke", "color"));
  s.stroke_width = patch_number(patch_value(p, "strokeWidth", "stroke", "width"));
  s.stroke_style = patch_string(patch_value(p, "strokeStyle", "stroke", "style"));
  s.stroke_opacity = patch_percent(patch_value(p, "strokeOpacity", "stroke", "opacity"));
  s.fill_color = patch_string(patch_value(p, "fillColor", "fill", "color"));
  s.fill_opacity = patch_percent(patch_value(p, "fillOpacity", "fill", "opacity"));
  s.fill_type = patch_string(patch_value(p, "fillType", "", ""));
  s.fill_color_end = patch_string(patch_value(p, "fillColorEnd", "", ""));
  s.fill_angle = patch_number(patch_value(p, "fillAngle", "", ""));
  return s;
}

// Works on a copy of the Fill and inserts it back at the end. A none colour removes the component
// and ends the call, so other fill keys in the same patch have no effect.
void patch_fill(World& world, Entity e, const StylePatch& p) {
  if (p.fill_color && is_none_word(*p.fill_color)) {
    // The change is reported when a Fill was really removed; clearing an unfilled shape stays
    // silent.
    if (world.remove<Fill>(e)) world.tracker().mark_changed<Fill>(e);
    return;
  }
  // A shape without a fill starts from opaque white, so a patch holding just fillOpacity 50
  // produces half-transparent white.
  Fill f = world.has<Fill>(e) ? *world.get<Fill>(e) : Fill::solid({1.0f, 1.0f, 1.0f, 1.0f});
  // Has to be read before f.kind is overwritten, since it decides whether the end colour and angle
  // are reset or kept.
  const bool was_solid = f.kind == plugin_shape_element::kFillSolid;
  const std::optional<Color> end = p.fill_color_end ? parse_patch_color(*p.fill_color_end) : std::nullopt;
  if (p.fill_type) {
    // Going from solid to a gradient without an end colour or angle resets them to opaque black
    // and 0. Going from one gradient type to the other keeps the existing values unless the patch
    // replaces them.
    if (*p.fill_type == "linear" || *p.fill_type == "radial") {
      f.kind = *p.fill_type == "linear" ? plugin_shape_element::kGradientLinear : plugin_shape_element::kGradientRadial;
      if (end) {
        f.end_color = *end;
      } else if (was_solid) {
        f.end_color = {0.0f, 0.0f, 0.0f, 1.0f};
      }
      if (p.fill_angle) {
        f.angle = *p.fill_angle;
      } else if (was_solid) {
        f.angle = 0.0f;
      }
    } else {
      // Every type word other than linear and radial means solid. The old end colour and angle
      // remain stored, but the was_solid branches above overwrite them when the fill next becomes
      // a gradient.
      f.kind = plugin_shape_element::kFillSolid;
    }
  } else if (!was_solid) {
    // Without a fillType, the end colour and angle apply to an existing gradient and are ignored
    // on a solid fill.
    if (end) f.end_color = *end;
    if (p.fill_angle) f.angle = *p.fill_angle;
  }
  if (p.fill_color) {
    if (const auto c = parse_patch_color(*p.fill_color)) {
      // Without an explicit opacity the alpha comes from the colour text: #ff000080 gives 128/255,
      // about 0.5, while a six-digit colour makes the fill fully opaque again.
      f.color = {(*c)[0], (*c)[1], (*c)[2], p.fill_opacity.value_or((*c)[3])};
    }
  } else if (p.fill_opacity) {
    f.color[3] = *p.fill_opacity;
  }
  (void)world.insert(e, f);
  world.tracker().mark_changed<Fill>(e);
}

// The outline's points no longer cover the shape's size.
bool outline_off_size(const PolylineGeometry& o, const Geometry& g, float sx, float sy) {
  // An outline without points has no extent to compare, so it counts as off size and gets built.
  if (o.points.empty()) return true;
  float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const auto& [x, y] : o.points) {
    min_x = std::fmin(min_x, x);
    max_x = std::fmax(max_x, x);
    min_y = std::fmin(min_y, y);
    max_y = std::fmax(max_y, y);
  }
  const auto [w, h] = plugin_shape_element::shape_element_geometry_size(g);
  const float t = o.thickness;
  float ew = w + t, eh = h + t, tolerance = t;
  if (o.pattern != kPatternSolid) {
    float ix = 0.0f, iy = 0.0f;
    // Dashed and dotted outlines are expected half a stroke width inside the shape, with that
    // inset divided by the scale. For a width of 4 at scale 2 the inset is 1, so a shape 100 wide
    // should have points spanning 98. The 0.001 floor keeps the division finite for a collapsed
    // shape. Wavy outlines are compared with the full size.
    if (o.pattern == kPatternDashed || o.pattern == kPatternDotted) {
      ix = t / 2.0f / std::fmax(std::fabs(sx), 0.001f);
      iy = t / 2.0f / std::fmax(std::fabs(sy), 0.001f);
    }
    ew = w - 2.0f * ix;
    eh = h - 2.0f * iy;
    tolerance = 0.5f;
  }
  return std::fabs((max_x - min_x) - ew) > tolerance || std::fabs((max_y - min_y) - eh) > tolerance;
}

// The box is in local coordinates around the origin and comes from the geometry alone, not the
// stroke width: a 100 by 40 shape gets -50, -20, 50, 20.
void set_centred_box(World& world, Entity e, const Geometry& g) {
  const auto [w, h] = plugin_shape_element::shape_element_geometry_size(g);
  (void)world.insert(e, core::BoundingBox{-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f});
  world.tracker().mark_changed<core::BoundingBox>(e);
}

// Requires a Geometry, which is dereferenced unchecked; shape_apply_props tests for it first. The
// outline is edited as a local copy and written back at the end, after everything derived from it
// has been computed.
void patch_stroke(World& world, Entity e, const StylePatch& p) {
  const Geometry g = *world.get<Geometry>(e);
  const bool db = g.kind == GeometryKind::Database;
  // Removing the stroke keeps the outline component, its points and its pattern, and zeroes alpha,
  // width and dash spacing. A later strokeColor can then revive it: the width goes back to 2 and
  // the alpha to 1 in the code below.
  if (p.stroke_color && is_none_word(*p.stroke_color)) {
    if (PolylineGeometry* o = world.get_mut<PolylineGeometry>(e)) {
      o->color[3] = 0.0f;
      o->thickness = 0.0f;
      o->dash_spacing = 0.0f;
      world.tracker().mark_changed<PolylineGeometry>(e);
    }
    if (db) {
      remove_db_top_rings(world, e);
      (void)world.insert(e, DbStrokeStyle{kPatternWavy, 0.0f});
      world.tracker().mark_changed<DbStrokeStyle>(e);
    }
    set_centred_box(world, e, g);
    return;
  }
  const auto [sx, sy] = transform_scale(world, e);
  PolylineGeometry o;
  const bool fresh = !world.has<PolylineGeometry>(e);
  // Any stroke key creates a missing outline, so strokeStyle dashed on a shape without one yields
  // a black stroke of width 2.
  if (fresh) {
    o.color = {0.0f, 0.0f, 0.0f, 1.0f};
    o.pattern = kPatternSolid;
    o.closed = true;
    o.auxiliary = true;
    o.thickness = p.stroke_width ? std::fmax(*p.stroke_width, 0.0f) : 2.0f;
    const ShapeOutline first = shape_outline_for_inset(g, o.thickness / 2.0f, o.thickness / 2.0f);
    // Leaves before anything is inserted, so a geometry that yields no outline keeps the entity as
    // it was.
    if (first.empty()) return;
    store_outline(o, first);
  } else {
    o = *world.get<PolylineGeometry>(e);
  }
  // For a new outline these already hold the starting values, so comparing against them can miss
  // that it was just created; the rebuild test therefore checks fresh as well.
  const float old_width = o.thickness;
  const std::uint32_t old_pattern = o.pattern;
  if (p.stroke_width) {
    // Negative widths become 0. An explicit 0 stays 0 even when a colour is set in the same patch,
    // because the revival to 2 is in the else branch.
    o.thickness = std::fmax(*p.stroke_width, 0.0f);
  } else if (!(o.thickness > 0.0f) && p.stroke_color) {
    o.thickness = 2.0f;
  }
  if (p.stroke_style) o.pattern = pattern_of(*p.stroke_style);
  if (p.stroke_color) {
    if (const auto c = parse_patch_color(*p.stroke_color)) {
      // Opacity comes from the patch, else from the current stroke while it is visible, else it is
      // 1. Unlike for fills, alpha digits in the colour text are not used.
      const float alpha = p.stroke_opacity.value_or(o.color[3] > 0.0f ? o.color[3] : 1.0f);
      o.color = {(*c)[0], (*c)[1], (*c)[2], alpha};
    }
  } else if (p.stroke_opacity) {
    o.color[3] = *p.stroke_opacity;
  }
  // New points are built when the outline is new, its width or pattern changed, or it no longer
  // fits the geometry. Otherwise a change of colour or opacity reuses the existing points.
  const bool rebuild = fresh || std::fabs(o.thickness - old_width) > kFloatEpsilon || o.pattern != old_pattern ||
                       outline_off_size(o, g, sx, sy);
  if (rebuild) {
    const ShapeOutline next = shape_outline_points(g, o.thickness, o.pattern, sx, sy);
    // An empty result keeps the previous points instead of wiping the outline.
    if (!next.empty()) store_outline(o, next);
  }
  // Depends on both pattern and width, so it is refreshed even without a rebuild. It must precede
  // the ring sync and the DbStrokeStyle, which are given the updated outline values.
  o.dash_spacing = outline_dash_spacing(o.pattern, o.thickness);
  (void)sync_db_top_rings(world, e, g, o, sx, sy);
  if (db) {
    // Dashed and dotted are carried over to the database style; wavy is stored as solid there.
    // This has to be read before o is moved into the world below.
    const bool patterned = o.pattern == kPatternDashed || o.pattern == kPatternDotted;
    (void)world.insert(e, DbStrokeStyle{patterned ? o.pattern : kPatternSolid,
                                        o.dash_spacing > 0.0f ? o.dash_spacing : 0.0f});
    world.tracker().mark_changed<DbStrokeStyle>(e);
  }
  (void)world.insert(e, std::move(o));
  (void)world.insert(e, core::LocalZ{1});
  (void)world.insert(e, LineElementNoSelection{});
  world.tracker().mark_changed<PolylineGeometry>(e);
  set_centred_box(world, e, g);
}

// Returns nullopt when the world has no font loader, and the caller passes that on, so text props
// are still produced without metrics.
std::optional<plugin_text::RecordFontMetrics> record_metrics(const World& world, const TextBoxContent& c) {
  const auto fonts = plugin_text::get_font_loader(world);
  if (!fonts) return std::nullopt;
  const auto loader = (*fonts)->borrow();
  const auto m = loader->font_metrics_em(c.font_id, false, false);
  return plugin_text::RecordFontMetrics{loader->font_size_adjust(c.font_id, false, false), m.cap_height, m.ascent,
                                        m.descent};
}

}  // namespace

// Strips every leading # and reads more than six digits as RGBA, six or fewer as RGB with alpha 1.
// None and unparsable text both give nullopt, so a caller that must react to none has to test for
// it beforehand, as patch_fill and patch_stroke do.
std::optional<Color> parse_patch_color(std::string_view text) {
  if (is_none_word(text)) return std::nullopt;
  std::string_view digits = text;
  while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  const auto n = utils::hex_color_number(digits);
  if (!n) return std::nullopt;
  // Picks one byte of the number and scales it to 0 to 1: with 0xff000080, shift 24 gives 1.0 and
  // shift 0 gives about 0.502.
  auto ch = [&](int shift) { return static_cast<float>((*n >> shift) & 0xFF) / 255.0f; };
  if (digits.size() > 6) return Color{ch(24), ch(16), ch(8), ch(0)};
  return Color{ch(16), ch(8), ch(0), 1.0f};
}

std::vector<std::string> shape_capabilities(const World& world, Entity e) {
  if (!world.has<Geometry>(e)) return {};
  // An entity with Geometry but another type name, such as a layout, gets no capabilities. One
  // without any EntityType still counts as a shape.
  if (const auto* type = world.get<core::EntityType>(e); type && type->name != "shape") return {};
  std::vector<std::string> out{"shape"};
  if (has_inline_text(world, e)) out.emplace_back("text");
  return out;
}

// Gives nullopt without a Geometry. Otherwise the basic fill and stroke keys are present even when
// the component is missing, with none, 0 and solid as values; the end colour and angle appear for
// gradients alone.
std::optional<json> shape_element_props(const World& world, Entity e) {
  const Geometry* g = world.get<Geometry>(e);
  if (g == nullptr) return std::nullopt;
  json shape = json::object();
  shape["kind"] = shape_kind_name(g->kind);
  if (const Fill* f = world.get<Fill>(e)) {
    shape["fillColor"] = hex6(f->color);
    shape["fillOpacity"] = percent_of(f->color[3]);
    const bool gradient = f->kind == plugin_shape_element::kGradientLinear || f->kind == plugin_shape_element::kGradientRadial;
    shape["fillType"] = f->kind == plugin_shape_element::kGradientLinear   ? "linear"
                        : f->kind == plugin_shape_element::kGradientRadial ? "radial"
                                                                            : "solid";
    if (gradient) {
      shape["fillColorEnd"] = hex6(f->end_color);
      shape["fillAngle"] = static_cast<double>(f->angle);
    }
  } else {
    shape["fillColor"] = "none";
    shape["fillOpacity"] = 0;
    shape["fillType"] = "solid";
  }
  if (const auto* o = world.get<PolylineGeometry>(e)) {
    // A stroke with zero width or zero alpha reports its colour as none, which matches the state
    // patch_stroke leaves after removing it. Width, opacity and style still show the stored
    // values.
    const bool visible = o->thickness > 0.0f && o->color[3] > 0.0f;
    shape["strokeColor"] = visible ? json(hex6(o->color)) : json("none");
    shape["strokeOpacity"] = percent_of(o->color[3]);
    shape["strokeWidth"] = static_cast<double>(std::fmax(o->thickness, 0.0f));
    shape["strokeStyle"] = pattern_name(o->pattern);
  } else {
    shape["strokeColor"] = "none";
    shape["strokeOpacity"] = 0;
    shape["strokeWidth"] = 0;
    shape["strokeStyle"] = "solid";
  }
  json out{{"shape", std::move(shape)}};
  if (has_inline_text(world, e)) {
    const TextBoxContent& c = *world.get<TextBoxContent>(e);
    json text = plugin_text::text_box_content_to_json(c, record_metrics(world, c));
    text.erase("contentTop");
    if (const auto* t = world.get<core::Transform>(e)) {
      // A text box without a height is treated as square, using its width.
      const float w = c.box_width, h = c.box_height.value_or(c.box_width);
      // Corners are scaled and moved, with no rotation applied. A negative scale swaps them, hence
      // the fmin and fmax below: a box 100 wide centred on 0 with scale -2 and x 10 gives 110 and
      // -90, reported as min -90 and max 110.
      const float x0 = (c.center.first - w / 2.0f) * t->scale_x + t->x;
      const float x1 = (c.center.first + w / 2.0f) * t->scale_x + t->x;
      const float y0 = (c.center.second - h / 2.0f) * t->scale_y + t->y;
      const float y1 = (c.center.second + h / 2.0f) * t->scale_y + t->y;
      text["textWorldBounds"] = json{{"min", {{"x", std::fmin(x0, x1)}, {"y", std::fmin(y0, y1)}}},
                                     {"max", {{"x", std::fmax(x0, x1)}, {"y", std::fmax(y0, y1)}}}};
    }
    out["text"] = std::move(text);
  }
  return out;
}

// Locked entities and those without a Geometry are skipped silently, so a mixed selection can be
// passed in. An entity is left untouched by a patch with no usable fill or stroke key.
void shape_apply_props(World& world, std::span<const Entity> entities, const json& patch) {
  const StylePatch p = read_patch(patch);
  for (const Entity e : entities) {
    if (world.has<core::Locked>(e) || !world.has<Geometry>(e)) continue;
    if (p.touches_fill()) patch_fill(world, e, p);
    if (p.touches_stroke()) patch_stroke(world, e, p);
  }
}

}  // namespace tarvel::plugin_shape
