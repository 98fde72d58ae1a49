/*
 * Translates between mind map nodes and the JSON properties of a selected element. Reading gathers
 * the node's settings and, when the entity has a text box, a label section with font metrics,
 * growth limits, shape chrome and world bounds. Writing parses a patch once, applies the
 * recognised fields to each node in the selection, then marks the node changed and refreshes its
 * label. Entities without a MindMapNode give no properties or capabilities and are skipped on
 * writing.
 */
#include "tarvel/plugins/mind-map/lib.hpp"

#include <algorithm>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/mind-map/renderer/label_fit.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/element_record.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_mind_map {

namespace {

using nlohmann::json;
using plugin_text::TextBoxContent;

// The view points into the string held by patch, so patch must outlive it. A missing key and a
// value of another type both come back empty, so callers treat a wrongly typed field as one that
// was not given.
std::optional<std::string_view> text_member(const json& patch, std::string_view key) {
  const json* v = utils::json_member(patch, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}

// Copies the numbers out while the font store is borrowed, so the result does not depend on the
// borrow. Without a font loader there are no metrics, and the label JSON is built without them.
std::optional<plugin_text::RecordFontMetrics> label_font_metrics(const core::World& world, const TextBoxContent& c) {
  const auto fonts = plugin_text::get_font_loader(world);
  if (!fonts) return std::nullopt;
  const auto store = (*fonts)->borrow();
  const auto m = store->font_metrics_em(c.font_id, false, false);
  return plugin_text::RecordFontMetrics{store->font_size_adjust(c.font_id, false, false), m.cap_height, m.ascent,
                                        m.descent};
}

// Only left and right pick an edge; up, down and no side fall through to center.
std::string_view label_anchor(MindMapDirection side) {
  if (side == kSideLeft) return "end";
  if (side == kSideRight) return "start";
  return "center";
}

json label_props(const core::World& world, core::Entity e, const MindMapNode& node, const TextBoxContent& c) {
  json text = plugin_text::text_box_content_to_json(c, label_font_metrics(world, c));
  if (!text.is_object()) text = json::object();
  // Every length below grows with the font. A node at twice the default size has s = 2, so
  // maxBoxWidth is 632 and insetX is 44. Under a third of the default the clamp holds, and
  // maxBoxWidth stops at about 105.3.
  const float s = std::clamp(node.font_size / kDefaultFontSize, 1.0f / 3.0f, 227.55556f);
  const json auto_grow{{"maxBoxWidth", 316.0f * s},     {"anchor", label_anchor(node.side)},
                       {"wrapAtMax", true},             {"hugWrappedLines", true},
                       {"speculativeWidth", false},     {"speculativeHeight", false}};
  const json chrome{{"kind", "tinted-shape"},
                    {"shape", mindmap_shape_name(node.shape)},
                    {"accent", node.branch_color},
                    {"insetX", 22.0f * s},
                    {"insetY", 10.0f * s},
                    {"cornerRadius", 18.0f * s},
                    {"stroke", {{"relativeToMinSize", 0.045}, {"min", 2.0f * s}, {"max", 4.0f * s}}}};
  // The same autoGrow and chrome values go under editingLayout and at the top level, so a change
  // to either object above reaches both places.
  text["editingLayout"] = json{{"nativeCaret", true}, {"autoGrow", auto_grow}, {"chrome", chrome}};
  text["autoGrow"] = auto_grow;
  text["chrome"] = chrome;
  json controls = json::object();
  // These controls are written as explicit false values, not left out.
  for (const char* key : {"fontSize", "alignment", "verticalAlign", "lineHeight", "textDirection", "backgroundColor",
                          "boxFill"}) {
    controls[key] = false;
  }
  text["controls"] = std::move(controls);
  // The box centre is an offset in the entity's own units, so it is scaled before being added to
  // the position. With x = 100, a centre of 10, a scale of 2 and a box width of 50, cx is 120 and
  // hw is 50, giving 70 to 170. A box with no height of its own uses its authored font size as the
  // height. Without a Transform the bounds are omitted.
  if (const auto* t = world.get<core::Transform>(e)) {
    const float cx = t->x + c.center.first * t->scale_x, cy = t->y + c.center.second * t->scale_y;
    const float h = c.box_height ? *c.box_height : c.authored_base_font_size;
    const float hw = c.box_width * t->scale_x / 2.0f, hh = h * t->scale_y / 2.0f;
    text["textWorldBounds"] = json{{"min", {{"x", utils::json_f32(cx - hw)}, {"y", utils::json_f32(cy - hh)}}},
                                   {"max", {{"x", utils::json_f32(cx + hw)}, {"y", utils::json_f32(cy + hh)}}}};
  }
  return text;
}

}  // namespace

std::optional<json> mindmap_element_props(const core::World& world, core::Entity e) {
  const auto* node = world.get<MindMapNode>(e);
  if (node == nullptr) return std::nullopt;
  // A node without a side reports null, so the key is present either way.
  const json side = node->side == kNoSide ? json(nullptr) : json(mindmap_direction_name(node->side));
  json out{{"mindmap",
            {{"shape", mindmap_shape_name(node->shape)},
             {"branchColor", node->branch_color},
             {"side", side},
             {"isRoot", !node->parent},
             {"direction", mindmap_orientation_name(node->orientation)},
             {"auto", node->auto_layout},
             {"connectorStyle", mindmap_connector_style_name(node->connector_style)}}}};
  if (const auto* c = world.get<TextBoxContent>(e)) out["text"] = label_props(world, e, *node, *c);
  return out;
}

std::vector<std::string> mindmap_capabilities(const core::World& world, core::Entity e) {
  if (!world.has<MindMapNode>(e)) return {};
  return {"text"};
}

void apply_mindmap_props(core::World& world, std::span<const core::Entity> entities, const json& patch,
                         utils::text::Segmenter& segmenter) {
  // Fields are parsed once, ahead of the loop, so all entities receive the same values. title and
  // color are views into patch and are copied into each node.
  const auto title = text_member(patch, "title");
  const auto shape = parse_mindmap_node_shape(text_member(patch, "shape"));
  const auto color = text_member(patch, "branchColor");
  const auto orientation = parse_mindmap_orientation(text_member(patch, "direction"));
  const json* automatic = utils::json_member(patch, "auto");
  const auto style = parse_mindmap_connector_style(text_member(patch, "connectorStyle"));
  for (const core::Entity e : entities) {
    auto* node = world.get_mut<MindMapNode>(e);
    if (node == nullptr) continue;
    bool wrote = false;
    if (title) {
      node->title = std::string(*title);
      wrote = true;
    }
    // A shape that parses to unknown leaves the node as it is, and so does a none value for
    // orientation or connector style below.
    if (shape != MindMapNodeShape::unknown) {
      node->shape = shape;
      wrote = true;
    }
    // An empty color is ignored, whereas an empty title above is applied.
    if (color && !color->empty()) {
      node->branch_color = std::string(*color);
      wrote = true;
    }
    // Orientation, automatic layout and connector style are taken only by a node without a parent.
    // In a mixed selection the child nodes still take title, shape and color.
    if (!node->parent) {
      if (orientation != MindMapOrientation::none) {
        node->orientation = orientation;
        wrote = true;
      }
      if (automatic != nullptr && automatic->is_boolean()) {
        node->auto_layout = automatic->get<bool>();
        wrote = true;
      }
      if (style != MindMapConnectorStyle::none) {
        node->connector_style = style;
        wrote = true;
      }
    }
    // One change mark and one label refresh cover all fields written to a node. A patch with
    // nothing usable for this node causes neither.
    if (!wrote) continue;
    world.tracker().mark_changed<MindMapNode>(e);
    refresh_mindmap_label(world, e, segmenter);
  }
}

}  // namespace tarvel::plugin_mind_map
