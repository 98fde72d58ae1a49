/*
 * Turns a frame into the property JSON a host reads and applies property patches to frames.
 * Reading combines the Frame, its BoundingBox and its title text box into a "frame" and a "shape"
 * object, plus "frameText" while the title is being edited. Writing parses the patch once, changes
 * the Frame first and then copies the result to the Fill, the border polyline and the title text.
 * FrameDescriptor forwards the plugin calls to these free functions.
 */
#include "tarvel/plugins/frame/descriptor.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/plugins/frame/behavior.hpp"
#include "tarvel/plugins/frame/factory.hpp"
#include "tarvel/plugins/frame/lib.hpp"
#include "tarvel/plugins/frame/style.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/element_record.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_frame {

namespace {

using nlohmann::json;
using plugin_text::TextBoxContent;

// The JSON writer would turn NaN or an infinity into null; 0 keeps the value a number for the
// reader.
json num(float v) { return std::isfinite(v) ? json(static_cast<double>(v)) : json(0.0); }

// The six fill and border keys, written as the "frame" component writes them.
void put_style_keys(json& out, const Frame& f) {
  // Either a transparent colour or a zero width makes the border "none". Opacity and width still
  // go out as stored: alpha 1 with width 0 gives strokeColor "none", strokeOpacity 100 and
  // strokeWidth 0.
  const bool stroke_none = f.stroke_color[3] <= 0.0f || f.stroke_width <= 0.0f;
  out["fillColor"] = f.fill_color[3] <= 0.0f ? std::string("none") : color_to_hex(f.fill_color);
  out["fillOpacity"] = opacity_percent(f.fill_color[3]);
  out["strokeColor"] = stroke_none ? std::string("none") : color_to_hex(f.stroke_color);
  out["strokeOpacity"] = opacity_percent(f.stroke_color[3]);
  out["strokeWidth"] = num(f.stroke_width);
  out["strokeStyle"] = stroke_style_name(f.stroke_style);
}

// The view points into the JSON string, so it must not outlive the value; read_patch copies the
// notes for that reason.
std::optional<std::string_view> string_value(const json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}

// The patch read once: flat keys first, a nested object standing in for a flat key that gave nothing.
struct FramePatch {
  FrameStyleInput style;
  std::optional<std::string> notes;
  // Decides whether frame_apply_props rewrites the title text box and asks for a new layout.
  bool touches_title_style = false;
};

FramePatch read_patch(const json& patch) {
  FramePatch out;
  out.style = read_frame_style(patch);
  const json* stroke = utils::json_member(patch, "stroke");
  if (stroke && stroke->is_object()) {
    const json* color = utils::json_member(*stroke, "color");
    // A flat colour wins over the nested one, but the "none" flags are joined: a nested "none" is
    // recorded even beside a flat colour, and apply_frame_style receives both.
    if (!out.style.stroke.color) out.style.stroke.color = parse_frame_color(color);
    out.style.stroke.none = out.style.stroke.none || is_none_color_value(color);
    if (!out.style.stroke_width) {
      if (const json* w = utils::json_member(*stroke, "width"); w && w->is_number()) {
        // A negative width is raised to 0, so -3 reads as no border width.
        out.style.stroke_width = std::max(static_cast<float>(w->get<double>()), 0.0f);
      }
    }
    if (!out.style.stroke_style) out.style.stroke_style = parse_frame_stroke_style(utils::json_member(*stroke, "style"));
    if (!out.style.stroke.opacity) out.style.stroke.opacity = read_opacity(utils::json_member(*stroke, "opacity"));
  }
  const json* fill = utils::json_member(patch, "fill");
  if (fill && fill->is_object()) {
    const json* color = utils::json_member(*fill, "color");
    if (!out.style.fill.color) out.style.fill.color = parse_frame_color(color);
    out.style.fill.none = out.style.fill.none || is_none_color_value(color);
    if (!out.style.fill.opacity) out.style.fill.opacity = read_opacity(utils::json_member(*fill, "opacity"));
  }
  if (auto notes = string_value(utils::json_member(patch, "notes"))) out.notes = std::string(*notes);
  // The titleColor key counts by being present, even if its value gave no colour; the title fill
  // counts when a colour, "none" or an opacity was read from it.
  out.touches_title_style = utils::json_member(patch, "titleColor") != nullptr || out.style.title_fill.color ||
                            out.style.title_fill.none || out.style.title_fill.opacity;
  return out;
}

class FrameDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kFrameKey; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return is_frame_entity(world, e); }
  std::optional<json> element_props(const core::World& world, core::Entity e) const override {
    return frame_element_props(world, e);
  }
  std::vector<std::string> capabilities(const core::World& world, core::Entity e) const override {
    return frame_capabilities(world, e);
  }
  void register_factories(core::ComponentRegistry& registry) const override { register_frame_factories(registry); }
  void register_behaviors(scene::PluginSet& set) const override { register_frame_behaviors(set); }
  void apply_props(core::World& world, std::span<const core::Entity> entities, const json& patch) const override {
    frame_apply_props(world, entities, patch);
  }
};

}  // namespace

std::vector<std::string> frame_capabilities(const core::World& world, core::Entity e) {
  if (!world.has<Frame>(e)) return {};
  return {"frame", "shape"};
}

void register_frame_factories(core::ComponentRegistry& registry) {
  registry.register_component_factory(make_frame_factory());
}

std::optional<json> frame_element_props(const core::World& world, core::Entity e) {
  const Frame* f = ecs_get_frame(world, e);
  const auto* box = world.get<core::BoundingBox>(e);
  // Without a Frame, a box and a living title that has text content there are no properties at
  // all, rather than a partial object.
  if (f == nullptr || box == nullptr || !f->title_text || !world.alive(*f->title_text)) return std::nullopt;
  const core::Entity title = *f->title_text;
  const auto* content = world.get<TextBoxContent>(title);
  if (content == nullptr) return std::nullopt;

  json frame{{"title", f->title},
             {"notes", f->notes},
             {"width", num(box->max_x - box->min_x)},
             {"height", num(box->max_y - box->min_y)}};
  put_style_keys(frame, *f);
  json shape = json::object();
  put_style_keys(shape, *f);
  shape["fillType"] = "solid";
  shape["isFrame"] = true;
  shape["titleColor"] = color_to_hex(f->title_color);
  shape["titleFillColor"] = f->title_fill_color[3] <= 0.0f ? std::string("none") : color_to_hex(f->title_fill_color);
  shape["titleFillOpacity"] = opacity_percent(f->title_fill_color[3]);

  // Outside an edit the title's entity id goes into "frame" as raw bits and the text record is
  // left out. During an edit that key is absent and "frameText" identifies the text box instead.
  if (!content->is_editing) {
    frame["titleTextEntityId"] = title.to_bits();
    return json{{"frame", std::move(frame)}, {"shape", std::move(shape)}};
  }
  // Metrics stay empty when the world has no font loader; the text record is then built without
  // them.
  std::optional<plugin_text::RecordFontMetrics> metrics;
  if (const auto fonts = plugin_text::get_font_loader(world)) {
    const auto store = (*fonts)->borrow();
    const auto m = store->font_metrics_em(content->font_id, false, false);
    metrics = plugin_text::RecordFontMetrics{store->font_size_adjust(content->font_id, false, false), m.cap_height,
                                             m.ascent, m.descent};
  }
  json text = plugin_text::text_box_content_to_json(*content, metrics);
  if (text.is_object()) {
    // The stable id is preferred; the raw entity bits stand in when the title has none.
    text["textEntityId"] = world.entity_stable_id(title).value_or(title.to_bits());
    text["fixedScreenSize"] = true;
    const auto wt = core::world_transform(world, title);
    const auto* tb = world.get<core::BoundingBox>(title);
    if (wt && tb) {
      // The title's local box is taken through its world transform, rotation included, and written
      // as min and max corners. If the transform or the box is absent, "textWorldBounds" is
      // omitted.
      const core::Rect r = core::transformed_rect_bounds(core::Rect{tb->min_x, tb->min_y, tb->max_x, tb->max_y}, wt->x,
                                                         wt->y, wt->scale_x, wt->scale_y, wt->rotation);
      text["textWorldBounds"] = json{{"min", {{"x", num(r.min_x)}, {"y", num(r.min_y)}}},
                                     {"max", {{"x", num(r.max_x)}, {"y", num(r.max_y)}}}};
    }
  }
  return json{{"frame", std::move(frame)}, {"shape", std::move(shape)}, {"frameText", std::move(text)}};
}

void frame_apply_props(core::World& world, std::span<const core::Entity> entities, const json& patch) {
  // Parsed once, before the loop, so the same patch goes to the whole selection; entities that are
  // not frames are skipped.
  const FramePatch p = read_patch(patch);
  for (const core::Entity e : entities) {
    Frame* f = ecs_get_mut_frame(world, e);
    if (f == nullptr) continue;
    apply_frame_style(*f, p.style);
    if (p.notes) f->notes = *p.notes;
    // A copy, because ensure_frame_border may insert components on this entity and a pointer into
    // the component store need not survive that. The steps below read from it instead of f.
    const Frame now = *f;
    // frame_component_to_json prefers the Fill and the border polyline to the Frame's own colours,
    // so both must follow the Frame here or the exported JSON would keep the old style.
    if (auto* fill = world.get_mut<plugin_shape_element::Fill>(e)) {
      *fill = plugin_shape_element::Fill::solid(now.fill_color);
      world.tracker().mark_changed<plugin_shape_element::Fill>(e);
    }
    // The patch does not resize the frame: the border is rebuilt from the present box with the new
    // style. ensure_frame_border sets no change mark itself, hence the one after it.
    if (const auto* box = world.get<core::BoundingBox>(e)) {
      ensure_frame_border(world, e, box->max_x - box->min_x, box->max_y - box->min_y, now.stroke_width,
                          now.stroke_color, now.stroke_style);
      world.tracker().mark_changed<plugin_line_element::PolylineGeometry>(e);
    }
    // A patch that leaves the title style alone, such as a new border width, does not touch the
    // text or trigger a layout.
    if (p.touches_title_style && now.title_text) {
      if (auto* c = world.get_mut<TextBoxContent>(*now.title_text)) {
        c->color = plugin_text::Colour{now.title_color[0], now.title_color[1], now.title_color[2], now.title_color[3]};
        // The title fill is drawn as a background on the text runs, so it is written into the
        // blocks and not into a colour of the box.
        set_title_background(c->blocks, now.title_fill_color);
        c->needs_layout = true;
        world.tracker().mark_changed<TextBoxContent>(*now.title_text);
      }
    }
    mark_frame_changed(world, e);
  }
}

std::unique_ptr<scene::PluginDescriptor> make_frame_descriptor() { return std::make_unique<FrameDescriptor>(); }

}  // namespace tarvel::plugin_frame
