/*
 * Presents sticky notes and note stacks to the scene as one plugin, telling the two apart by the
 * marker component an entity carries. For properties, StickerDescriptor first checks
 * is_sticker_entity, then sticker_element_props takes the stack or the note path; both build JSON
 * with a fill colour and, where there is text content, the text and its bounds in world space. A
 * press on a stack instead yields a drag record that carries the element made for that press. The
 * descriptor holds no state: it works from the World, the tool context and the press view passed
 * in.
 */
#include "tarvel/plugins/sticker/descriptor.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/plugins/sticker/behavior.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/sticker/factory.hpp"
#include "tarvel/plugins/sticker/lib.hpp"
#include "tarvel/plugins/sticker/stack_factory.hpp"
#include "tarvel/plugins/sticker/register.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/behavior.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/element_record.hpp"
#include "tarvel/plugins/text/record_font_metrics.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_sticker {

namespace {

using nlohmann::json;
using plugin_text::TextBoxContent;

json point(float x, float y) { return json{{"x", utils::json_f32(x)}, {"y", utils::json_f32(y)}}; }
// Sorts each axis, because corners can arrive reversed: a negative scale flips them, and so does
// an inset wider than half the note. For a note 10 wide with an inset of 8, note_props passes x
// from 3 to -3 and gets -3 to 3 back.
json bounds_json(float x0, float y0, float x1, float y1) {
  return json{{"min", point(std::min(x0, x1), std::min(y0, y1))}, {"max", point(std::max(x0, x1), std::max(y0, y1))}};
}

std::optional<json> stack_props(const core::World& world, core::Entity e) {
  const auto* stack = world.get<StickerStack>(e);
  if (stack == nullptr) return std::nullopt;
  json out{{"fillColor", stack->color},
           {"stickerStack", json{{"fillColor", stack->color},
                                 {"width", utils::json_f32(stack->width)},
                                 {"height", utils::json_f32(stack->height)}}}};
  const auto* link = world.get<StickerStackVisualLink>(e);
  const core::Entity title = link ? link->title() : core::Entity{};
  const auto* c = world.alive(title) ? world.get<TextBoxContent>(title) : nullptr;
  // A stack whose title is unlinked, dead or without text content still reports its colour and
  // size, just without the text member.
  if (c == nullptr) return out;
  json text = plugin_text::text_box_content_to_json(*c, std::nullopt);
  // The raw entity bits stand in when the title has no stable id, so the field is present either
  // way.
  text["textEntityId"] = world.entity_stable_id(title).value_or(title.to_bits());
  const auto* st = world.get<core::Transform>(e);
  const auto* tt = world.get<core::Transform>(title);
  if (st && tt) {
    const float x1 = tt->x + c->box_width, y1 = tt->y + c->box_height.value_or(0.0f);
    // The title's transform is relative to the stack, so corners are scaled first and then
    // shifted: a title at x 10 and 100 wide, in a stack at x 50 with scale 2, spans 70 to 270. A
    // title with no box height gets bounds of zero height.
    text["textWorldBounds"] = bounds_json(tt->x * st->scale_x + st->x, tt->y * st->scale_y + st->y,
                                          x1 * st->scale_x + st->x, y1 * st->scale_y + st->y);
  }
  out["text"] = std::move(text);
  return out;
}

std::optional<json> note_props(const core::World& world, core::Entity e) {
  const auto* c = world.get<TextBoxContent>(e);
  if (c == nullptr) return std::nullopt;
  json text = plugin_text::text_box_content_to_json(*c, plugin_text::record_font_metrics(world, *c));
  json out = json::object();
  if (const auto* fill = world.get<plugin_shape_element::Fill>(e)) {
    // Fill channels are floats that may lie outside 0 to 1, so each is clamped before it becomes a
    // byte.
    const auto ch = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    out["fillColor"] = utils::color_to_hex_rgb({ch(fill->color[0]), ch(fill->color[1]), ch(fill->color[2]), 1.0f},
                                               utils::ChannelByte::round);
  } else {
    out["fillColor"] = nullptr;
  }
  const auto* t = world.get<core::Transform>(e);
  const auto* b = world.get<core::BoundingBox>(e);
  if (t && b) {
    const float w = (b->max_x - b->min_x) * t->scale_x, h = (b->max_y - b->min_y) * t->scale_y;
    // The height test guards the division. A 280 by 200 note has a ratio of 1.4 and counts as
    // wide; 160 by 180 gives about 0.89 and is normal.
    out["stickerSizeType"] = h > 0.0f && w / h >= 1.35f ? "wide" : "normal";
    out["stickerWidth"] = utils::json_f32(w);
    out["stickerHeight"] = utils::json_f32(h);
    float m = std::min(w, h);
    // The rule read_sticker applies when the JSON gives no padding, here on the scaled size: 160
    // by 180 gives an inset of 11.2, and a shorter side below about 114 gets the floor of 8. The
    // box is centred on the transform, so in that example x runs from 68.8 left of it to 68.8
    // right.
    const float pad = std::isnan(m) ? w : std::max(0.07f * m, 8.0f);
    text["textWorldBounds"] = bounds_json(pad - w / 2.0f + t->x, pad - h / 2.0f + t->y, w / 2.0f - pad + t->x,
                                          h / 2.0f - pad + t->y);
  }
  out["text"] = std::move(text);
  return out;
}

class StickerDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return is_sticker_entity(world, e); }
  // Only for notes and stacks: the toolbar merges every plugin's props, and a shape's text box is no note.
  std::optional<json> element_props(const core::World& world, core::Entity e) const override {
    if (!is_sticker_entity(world, e)) return std::nullopt;
    return sticker_element_props(world, e);
  }
  std::vector<std::string> capabilities(const core::World& world, core::Entity e) const override {
    return sticker_capabilities(world, e);
  }
  void apply_props(core::World& world, std::span<const core::Entity> entities, const json& patch) const override {
    sticker_apply_props(world, entities, patch);
  }
  std::optional<scene::DragRecord> spawn_on_press(core::ToolContext& ctx, core::Entity e,
                                                  const scene::PressView& view) const override {
    const core::Vec2 p = ctx.input.world_position;
    auto element = stack_press_element(ctx.world, e, p.x, p.y, view.user_id, view.display_name);
    if (!element) return std::nullopt;
    scene::DragRecord record;
    record.components.emplace_back(std::move(*element));
    record.cursor = core::Cursor::named(core::CursorKind::grabbing);
    return record;
  }
  std::uint8_t press_target(core::ToolContext& ctx, core::Entity e) const override {
    // Notes leave the decision to others; a stack claims the press when the point is inside it.
    if (!ctx.world.has<StickerStackMarker>(e)) return scene::kHoverNoOpinion;
    const core::Vec2 p = ctx.input.world_position;
    return point_in_sticker_stack(ctx.world, e, p.x, p.y) ? scene::kHoverStopAsking : scene::kHoverNothing;
  }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_sticker_factory());
    registry.register_component_factory(make_sticker_stack_factory());
  }
  void register_behaviors(scene::PluginSet& set) const override {
    register_sticker_behaviors(set, &plugin_text::text_system_now_ms);
  }
};

}  // namespace

bool is_sticker_entity(const core::World& world, core::Entity e) {
  return world.has<StickerMarker>(e) || world.has<StickerStackMarker>(e);
}

// Without the stack marker an entity takes the note path, and nothing here checks for
// StickerMarker, so a caller that may hold some other text element must test is_sticker_entity
// first, as element_props does.
std::optional<json> sticker_element_props(const core::World& world, core::Entity e) {
  return world.has<StickerStackMarker>(e) ? stack_props(world, e) : note_props(world, e);
}

std::unique_ptr<scene::PluginDescriptor> make_sticker_descriptor() { return std::make_unique<StickerDescriptor>(); }

}  // namespace tarvel::plugin_sticker
