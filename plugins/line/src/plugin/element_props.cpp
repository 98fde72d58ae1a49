/*
 * Describes a connector as JSON: its style, its label's style and, while the label is being
 * edited, the label's text with its place in the world. line_element_props gives nothing for an
 * entity that has a shape Geometry or that has neither a line nor a polyline. Both kinds of
 * geometry share style_object for the style. For a label in editing, label_anchor finds a point in
 * the connector's local frame, which is then taken through the connector's world transform.
 */
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_transform.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"
#include "tarvel/plugins/line-element/shape_json.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/line_props.hpp"
#include "tarvel/plugins/line/line_world_system.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/element_record.hpp"
#include "tarvel/plugins/text/record_font_metrics.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_line {

namespace {

using nlohmann::json;
using plugin_line_element::LineGap;
using plugin_line_element::LineGeometry;
using plugin_line_element::PolylineGeometry;

// A code past the end of the table falls back to the first name, so 4 gives "solid"; the two
// functions below treat their codes the same way.
const char* pattern_label(std::uint32_t code) {
  static constexpr const char* kNames[] = {"solid", "dashed", "dotted", "wavy"};
  return code < 4 ? kNames[code] : kNames[0];
}
const char* arrow_label(std::uint32_t code) {
  static constexpr const char* kNames[] = {"none", "end", "start", "both"};
  return code < 4 ? kNames[code] : kNames[0];
}
const char* arrow_style_label(std::uint32_t code) {
  static constexpr const char* kNames[] = {"triangle", "angle", "stealth", "diamond", "circle", "triangleThin"};
  return code < 6 ? kNames[code] : kNames[0];
}

// lineType and joint come in as arguments because the two geometries work them out differently;
// the other fields are read by the same names from either.
template <class G>
json style_object(const char* line_type, const char* joint, const G& g) {
  return json{{"lineType", line_type},
              {"pattern", pattern_label(g.pattern)},
              {"thickness", utils::json_f32(g.thickness)},
              {"color", plugin_line_element::line_color_to_hex(g.color)},
              {"arrow", arrow_label(g.arrow)},
              {"arrowStyle", arrow_style_label(g.arrow_style)},
              {"joint", joint}};
}

struct LabelAnchor {
  plugin_line_element::LinePoint point;
  float angle = 0.0f;
};

// Sources are tried in order: the text's own transform while this label is dragged, then the point
// at the label's fraction along the geometry, then the text's transform again when the connector
// has no geometry.
std::optional<LabelAnchor> label_anchor(const core::World& world, ecs::Entity e, const LineLabel& label) {
  const auto* text_transform = world.get<core::Transform>(label.text_entity);
  const auto* drag = world.resources().get<LabelDragTarget>();
  // During a label drag the system run copies the preview into the text's transform, so that
  // transform, and not the stored fraction, tells where the label is.
  if (drag && drag->connector == e) {
    if (!text_transform) return std::nullopt;
    return LabelAnchor{{text_transform->x, text_transform->y}, text_transform->rotation};
  }
  // A gap's fraction wins over the label's own; label_point_on in the follow pass uses the same
  // order.
  const float t = world.get<LineGap>(e) ? world.get<LineGap>(e)->t : label.position_t;
  if (const auto* line = world.get<LineGeometry>(e)) {
    return LabelAnchor{plugin_line_element::line_point_at_fraction(*line, t), label_rotation(world, e, t, label.horizontal)};
  }
  if (const auto* path = world.get<PolylineGeometry>(e)) {
    return LabelAnchor{plugin_line_element::polyline_geometry_point_at_fraction(*path, t),
                       label_rotation(world, e, t, label.horizontal)};
  }
  if (!text_transform) return std::nullopt;
  return LabelAnchor{{text_transform->x, text_transform->y}, label.horizontal ? 0.0f : text_transform->rotation};
}

}  // namespace

std::optional<json> line_element_props(const core::World& world, ecs::Entity e) {
  if (world.has<plugin_shape_element::Geometry>(e)) return std::nullopt;
  json line;
  if (const auto* g = world.get<LineGeometry>(e)) {
    // One control point is enough to make the line "curved".
    line = style_object(g->ctrl1 || g->ctrl2 ? "curved" : "straight", "sharp", *g);
  } else if (const auto* p = world.get<PolylineGeometry>(e)) {
    // Orthogonal is tested first, so an elbow is reported as "elbow" even if it has handles;
    // otherwise missing and empty handles both mean "straight".
    const char* type = p->orthogonal ? "elbow" : (!p->handles || p->handles->empty()) ? "straight" : "curved";
    line = style_object(type, p->joint_rounded ? "rounded" : "sharp", *p);
  } else {
    return std::nullopt;
  }
  const auto* label = world.get<LineLabel>(e);
  if (!label) return json{{"line", std::move(line)}};
  line["labelHorizontal"] = label->horizontal;
  const auto* content = world.get<plugin_text::TextBoxContent>(label->text_entity);
  // A label whose text content is missing still reports labelHorizontal, but no font size or
  // colour.
  if (content) {
    line["labelFontSize"] = utils::json_f32(content->base_font_size);
    line["labelColor"] = utils::color_to_hex_rgb(content->color, utils::ChannelByte::round);
  }
  if (!content || !content->is_editing) return json{{"line", std::move(line)}};

  json text = plugin_text::text_box_content_to_json(*content, plugin_text::record_font_metrics(world, *content));
  const auto stable = world.entity_stable_id(label->text_entity);
  // Without a stable id the entity's own bits identify the text.
  text["textEntityId"] = stable ? *stable : label->text_entity.to_bits();
  const auto anchor = label_anchor(world, e, *label);
  const auto wt = core::world_transform(world, e);
  const auto* box = world.get<core::BoundingBox>(e);
  const auto* text_box = world.get<core::BoundingBox>(label->text_entity);
  // The bounds need the anchor, the world transform and both boxes; if one is missing, the key is
  // left out and the rest of the text is still returned.
  if (anchor && wt && box && text_box) {
    const float cx = (box->min_x + box->max_x) * 0.5f, cy = (box->min_y + box->max_y) * 0.5f;
    const float c = std::cos(wt->rotation), s = std::sin(wt->rotation);
    // Scale and rotation act about the centre of the connector's box, not about its origin. With a
    // box from (0,0) to (100,40), an anchor at (70,20), scale 1, a quarter turn and a translation
    // of (10,0), the centre is (50,20), ux is 20 and uy is 0, which puts the anchor at (60,40).
    const float ux = wt->scale_x * (anchor->point.first - cx), uy = wt->scale_y * (anchor->point.second - cy);
    const float wx = wt->x + wt->scale_x * cx + c * ux - s * uy;
    const float wy = wt->y + wt->scale_y * cy + s * ux + c * uy;
    // The text box is taken as offsets from the anchor and is neither scaled nor turned here; the
    // label's angle goes out separately as "rotation".
    text["textWorldBounds"] = json{{"min", {{"x", utils::json_f32(wx + text_box->min_x)}, {"y", utils::json_f32(wy + text_box->min_y)}}},
                                   {"max", {{"x", utils::json_f32(wx + text_box->max_x)}, {"y", utils::json_f32(wy + text_box->max_y)}}}};
  }
  // An angle of 0.001 or less in size counts as level and is left out.
  if (anchor && std::fabs(anchor->angle) > 0.001f) text["rotation"] = utils::json_f32(anchor->angle);
  return json{{"line", std::move(line)}, {"text", std::move(text)}};
}

}  // namespace tarvel::plugin_line
