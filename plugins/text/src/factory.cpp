/*
 * Connects text boxes to the component registry: JSON is read into a TextBoxContent plus the
 * components an element needs, and written back from them. Creating fills in only the missing
 * companion components, while setting also overwrites position, bounds and z on ordinary elements.
 * Laid-out child entities are dropped when content is replaced or its layout is out of date, and
 * the content is flagged for a new layout.
 */
#include "tarvel/plugins/text/factory.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/element_props.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_text {
namespace {

using core::ApplyError;
using core::ApplyResult;
using nlohmann::json;


// "zIndex", else "z", saturated to 32 bits; a key that is not a number gives 0.
std::int32_t z_from(const json& object) {
  const json* z = object.is_object() ? utils::json_member(object, "zIndex") : nullptr;
  if (!z && object.is_object()) z = utils::json_member(object, "z");
  // With neither key present the z is 2, which differs from the 0 given for a key of the wrong
  // kind.
  if (!z) return 2;
  if (!z->is_number()) return 0;
  const double v = z->get<double>();
  if (std::isnan(v)) return 0;
  // Clamping comes before the cast because converting an out-of-range double to an integer is
  // undefined. Fractions are cut: 2.9 gives 2.
  return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// The box height the bounds take without a fixed height: one line per plain-text line.
float bounds_height(const TextBoxContent& c) {
  if (c.box_height) return *c.box_height;
  const std::string text = blocks_to_plain_text(c.blocks);
  // Line feeds plus one, so empty text still counts as one line. Two lines at size 20, line height
  // 1.2 and padding 10 give 20 + 48 = 68. Wrapping is not considered.
  const auto lines = static_cast<float>(std::count(text.begin(), text.end(), '\n') + 1);
  return 2 * c.padding + c.line_height * c.base_font_size * lines;
}

// Inserts a component and turns a failed insert into an ApplyError, so callers can return it
// directly.
template <class T>
ApplyResult put(core::World& world, core::Entity e, T value) {
  if (auto r = world.insert(e, std::move(value)); !r) return std::unexpected(ApplyError::parse_error(r.error().message()));
  return {};
}

// A stateless adapter: the work is done by the free functions below, which need only a world and
// an entity.
class TextContentFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kTextContentKey; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(core::StorageMode::crdt_text); }
  ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return text_content_from_json(world, e, j);
  }
  // Takes off the content alone and reports success whatever the removal returns; the companion
  // components stay.
  ApplyResult remove(core::World& world, core::Entity e) const override {
    (void)world.remove<TextBoxContent>(e);
    return {};
  }
  ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    return text_content_set_from_json(world, e, j);
  }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override {
    return text_entity_to_json(world, e);
  }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return text_element_json(world, e);
  }
  void normalize_json(json& j, float dx, float dy) const override { normalize_position_json(j, dx, dy); }
  void on_changed(core::World& world, core::Entity e) const override { text_content_changed(world, e); }
  std::optional<std::string_view> element_type() const override { return "text"; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{kTextContentKey};
  }
};

}  // namespace

// Puts freshly read content on the entity. A failed insert returns at once, and components put on
// before it stay.
ApplyResult text_content_from_json(core::World& world, core::Entity e, const json& j) {
  TextBoxContent content = read_text_element_props(j);
  // The old content has to be consulted here, before the put below replaces it.
  if (const auto* old = world.get<TextBoxContent>(e); old && old->centered) {
    // A centred box keeps its own geometry.
    content.centered = old->centered;
    content.overflow_clip = old->overflow_clip;
    content.resize_mode = old->resize_mode;
    content.box_width = old->box_width;
    content.box_height = old->box_height;
    content.center = old->center;
  }
  // Both sizes are taken now because the content is moved into the world before the bounds are
  // made.
  const float width = content.box_width;
  const float height = bounds_height(content);
  // The whole subtree goes: a child's own children would be left pointing at nothing.
  if (world.has<TextBoxLinks>(e)) core::despawn_with_children(world, e);

  if (auto r = put(world, e, std::move(content)); !r) return r;
  // An entity that already has a transform keeps it, so "x" and "y" count only for a new one. The
  // same holds for z, type and bounds below.
  if (!world.has<core::Transform>(e)) {
    const core::Transform t{utils::json_number_or(j, "x", 0), utils::json_number_or(j, "y", 0), 1, 1, 0, 0};
    if (auto r = put(world, e, t); !r) return r;
  }
  if (!world.has<core::ZIndex>(e)) {
    if (auto r = put(world, e, core::ZIndex{z_from(j), core::kNormalLayer}); !r) return r;
  }
  // An entity with a parent is part of something else and does not become an element of its own.
  if (!world.has<core::ElementMarker>(e) && !world.has<core::Parent>(e)) {
    if (auto r = put(world, e, core::ElementMarker{}); !r) return r;
  }
  if (!world.has<core::EntityType>(e)) {
    if (auto r = put(world, e, core::EntityType{"text"}); !r) return r;
  }
  if (!world.has<core::BoundingBox>(e)) {
    if (auto r = put(world, e, core::BoundingBox{0, 0, width, height}); !r) return r;
  }
  // Starts with empty links, since the children that the old ones belonged to were despawned
  // above.
  return put(world, e, TextBoxLinks{});
}

// Replaces the content of an entity that may be in the middle of an edit, then brings its
// placement in line with the JSON.
ApplyResult text_content_set_from_json(core::World& world, core::Entity e, const json& j) {
  // This is a copy, not a pointer, because the next call replaces the stored content.
  std::optional<TextBoxContent> previous;
  if (const auto* c = world.get<TextBoxContent>(e)) previous = *c;
  if (auto r = text_content_from_json(world, e, j); !r) return r;
  TextBoxContent* content = world.get_mut<TextBoxContent>(e);
  if (previous && content) {
    // The JSON supplies the new content and the earlier copy supplies the editing state. Without a
    // previous content there is nothing to carry over.
    copy_editing_state(*content, *previous);
    content->needs_layout = true;
    content->content_replaced = true;
  }
  // With either component present, the transform, bounds and z are left as they are.
  if (world.has<plugin_shape_element::Geometry>(e) || world.has<core::PreviewParentOnly>(e)) return {};

  // Starting from the old transform keeps its other fields; only x and y are overwritten, with 0
  // for a missing key.
  core::Transform t;
  if (const auto* old = world.get<core::Transform>(e)) t = *old;
  t.x = utils::json_number_or(j, "x", 0);
  t.y = utils::json_number_or(j, "y", 0);
  if (auto r = put(world, e, t); !r) return r;
  const float width = content ? content->box_width : 0;
  const float height = content ? bounds_height(*content) : 0;
  // Unlike the creating path, this overwrites existing bounds. The height is an estimate from line
  // feeds unless the box has a fixed one.
  if (auto r = put(world, e, core::BoundingBox{0, 0, width, height}); !r) return r;
  return put(world, e, core::ZIndex{z_from(j), core::kNormalLayer});
}

// Needs both content and a transform, else gives nothing. Several keys are left out at their usual
// values, so reading back relies on the content's defaults.
std::optional<json> text_entity_to_json(const core::World& world, core::Entity e) {
  const auto* c = world.get<TextBoxContent>(e);
  const auto* t = world.get<core::Transform>(e);
  if (!c || !t) return std::nullopt;
  json o = json::object();
  o["type"] = kTextContentKey;
  o["x"] = utils::json_f32(t->x);
  o["y"] = utils::json_f32(t->y);
  o["width"] = utils::json_f32(c->box_width);
  o["fontSize"] = utils::json_f32(c->base_font_size);
  o["fontId"] = c->font_id;
  // Channels are truncated here, while the record made for editing rounds them.
  o["color"] = utils::color_to_hex_rgb(c->color, utils::ChannelByte::truncate);
  o["padding"] = utils::json_f32(c->padding);
  if (c->box_height) o["height"] = utils::json_f32(*c->box_height);
  if (const auto& f = c->fill_color) o["fillColor"] = json::array({utils::json_f32(f->r), utils::json_f32(f->g), utils::json_f32(f->b), utils::json_f32(f->a)});
  if (c->alignment == TextAlign::Center) o["alignment"] = "center";
  if (c->alignment == TextAlign::Right) o["alignment"] = "right";
  if (c->vertical_align == VerticalAlign::Center) o["verticalAlign"] = "center";
  if (c->vertical_align == VerticalAlign::Bottom) o["verticalAlign"] = "bottom";
  if (std::abs(c->text_rotation) > 0.001f) o["textRotation"] = utils::json_f32(c->text_rotation);
  // The limits are written only with "autoFit", matching the reader, which ignores them otherwise.
  // A minimum within 0.001 of 8 or a maximum that near 500 is left out; a minimum of 12 is
  // written.
  if (c->auto_fit == AutoFitMode::ShrinkToFit) {
    o["autoFit"] = true;
    if (std::abs(c->min_font_size - 8.0f) > 0.001f) o["minFontSize"] = utils::json_f32(c->min_font_size);
    if (std::abs(c->max_font_size - 500.0f) > 0.001f) o["maxFontSize"] = utils::json_f32(c->max_font_size);
  }
  if (std::abs(c->line_height - 1.2f) > 0.001f) o["lineHeight"] = utils::json_f32(c->line_height);
  if (c->resize_mode == ResizeMode::FixedFont) o["resizeMode"] = "fixedFont";
  if (c->centered) o["centered"] = true;
  if (!c->blocks.empty()) o["blocks"] = blocks_to_json_array(c->blocks);
  // Also a z of 0: the reader takes a missing "zIndex" as 2, so leaving it out
  // moved the board's first element up the stack on every re-read.
  if (const auto* z = world.get<core::ZIndex>(e)) o["zIndex"] = z->z;
  return o;
}

// An entity with shape geometry gives no text element of its own, though text_entity_to_json still
// serves it.
std::optional<json> text_element_json(const core::World& world, core::Entity e) {
  if (world.has<plugin_shape_element::Geometry>(e)) return std::nullopt;
  return text_entity_to_json(world, e);
}

void normalize_position_json(json& j, float dx, float dy) { core::normalize_component_json(j, dx, dy); }

void text_content_changed(core::World& world, core::Entity e) {
  // A layout that still matches the content is kept, along with its children.
  if (text_layout_is_current(world, e)) return;
  core::despawn_with_children(world, e);
  if (TextBoxContent* c = world.get_mut<TextBoxContent>(e)) {
    c->needs_layout = true;
    c->layout.reset();
    // The content is marked explicitly so that change tracking sees the reset.
    world.tracker().mark_changed<TextBoxContent>(e);
  }
}

std::unique_ptr<core::ComponentFactory> make_text_content_factory() { return std::make_unique<TextContentFactory>(); }

}  // namespace tarvel::plugin_text
