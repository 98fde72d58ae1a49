/*
 * Answers the host's questions about stickers and applies its edits. Property patches go through
 * sticker_apply_props, which writes colours, leaves size changes to resize_to_type and records
 * what changed so that the frame update picks the entity up. For a press on a stack,
 * stack_press_element checks the point with point_in_sticker_stack and returns the JSON of a new
 * note without touching the world.
 */
#include "tarvel/plugins/sticker/lib.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/sticker/factory.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_sticker {

namespace {

using nlohmann::json;
using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;

// Width divided by height. At a height of 180 "wide" gives 360 and "normal" gives 160; another
// name yields no ratio, and the size stays as it is.
std::optional<float> size_ratio(std::string_view type) {
  if (type == "wide") return 2.0f;
  if (type == "normal") return 0.8888889f;
  return std::nullopt;
}

// Keeps the height and derives the width, then brings bounding box, text box and shadow in line. A
// 200 high note set to ratio 2 becomes 400 x 200 with an inset of 28, a text box of 372 x 172,
// shadow offset 2 and blur 30. Returns false for a shape that is not a Rect.
bool resize_to_type(core::World& world, core::Entity e, float ratio) {
  auto* g = world.get_mut<Geometry>(e);
  if (g == nullptr || g->kind != GeometryKind::Rect) return false;
  const float h = std::max(g->b, 1.0f);
  const float w = std::max(ratio * h, 1.0f);
  // A width within 0.1 of the wanted one counts as done, so repeating a patch costs no text
  // layout.
  if (std::fabs(w - std::max(g->a, 1.0f)) < 0.1f) return false;
  g->a = w;
  g->b = h;
  world.tracker().mark_changed<Geometry>(e);
  if (auto* b = world.get_mut<core::BoundingBox>(e)) *b = {-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f};
  world.tracker().mark_changed<core::BoundingBox>(e);
  float s = std::min(w, h);
  if (std::isnan(s)) s = w;
  const float inset = std::max(0.07f * s, 8.0f) * 2.0f;
  if (auto* c = world.get_mut<plugin_text::TextBoxContent>(e)) {
    c->box_width = std::max(w - inset, 1.0f);
    c->box_height = std::max(h - inset, 1.0f);
    // The wrap width is cleared because the box has just taken another width.
    c->auto_fit_wrap_width.reset();
    c->needs_layout = true;
    world.tracker().mark_changed<plugin_text::TextBoxContent>(e);
  }
  if (auto* shadow = world.get_mut<plugin_shape_element::Shadow>(e)) {
    shadow->offset_x = 0.0f;
    shadow->offset_y = 0.01f * s;
    shadow->blur_radius = 0.15f * s;
    world.tracker().mark_changed<plugin_shape_element::Shadow>(e);
  }
  return true;
}

}  // namespace

std::vector<std::string> sticker_capabilities(const core::World& world, core::Entity e) {
  if (!world.has<StickerStackMarker>(e) && !world.has<StickerMarker>(e)) return {};
  return {"text", "sticker"};
}

// Both properties are read once, before the loop; a value that is not a string is ignored.
// fill_text points into the patch, which must therefore outlive the loop.
void sticker_apply_props(core::World& world, std::span<const core::Entity> entities, const json& patch) {
  const json* fill_json = utils::json_member(patch, "fillColor");
  const std::string* fill_text = fill_json && fill_json->is_string() ? &fill_json->get_ref<const std::string&>() : nullptr;
  const json* type_json = utils::json_member(patch, "stickerSizeType");
  const std::optional<float> ratio =
      type_json && type_json->is_string() ? size_ratio(type_json->get_ref<const std::string&>()) : std::nullopt;
  for (const core::Entity e : entities) {
    bool changed = false;
    // A stack keeps its colour as text, while Fill below holds the parsed channels; an entity with
    // both gets both.
    if (auto* stack = fill_text ? world.get_mut<StickerStack>(e) : nullptr; stack && stack->color != *fill_text) {
      stack->color = *fill_text;
      changed = true;
    }
    if (ratio && world.has<StickerMarker>(e)) changed = resize_to_type(world, e, *ratio) || changed;
    if (auto* fill = fill_text ? world.get_mut<Fill>(e) : nullptr) {
      const Color wanted = sticker_color_from_json(fill_json);
      bool differs = false;
      // Written as a negated == so that a NaN channel counts as different and is replaced.
      for (int i = 0; i < 4; ++i) differs = differs || !(fill->color[i] == wanted[i]);
      if (differs) {
        *fill = Fill::solid(wanted);
        world.tracker().mark_changed<Fill>(e);
        changed = true;
      }
    }
    // The frame update does not watch Fill, so a recoloured entity reaches its work list through
    // the marks on StickerStack and StickerMarker here.
    if (!changed) continue;
    if (world.has<StickerStack>(e)) world.tracker().mark_changed<StickerStack>(e);
    if (world.has<StickerMarker>(e)) world.tracker().mark_changed<StickerMarker>(e);
  }
}

// Turns the point back by the stack's rotation and compares it with half the box size, edges
// included. With a quarter turn about the origin, the point (0, 40) becomes u = 40, v = 0, which
// lies inside a 100 x 20 box. The box counts by its size alone, centred on the transform, and each
// side is at least 1.
bool point_in_sticker_stack(const core::World& world, core::Entity stack, float px, float py) {
  const auto* t = world.get<core::Transform>(stack);
  const auto* b = world.get<core::BoundingBox>(stack);
  if (t == nullptr || b == nullptr) return false;
  const float bw = std::max(b->max_x - b->min_x, 1.0f), bh = std::max(b->max_y - b->min_y, 1.0f);
  const float s = std::sin(t->rotation), c = std::cos(t->rotation);
  const float u = s * (py - t->y) + c * (px - t->x);
  const float v = (py - t->y) * c - (px - t->x) * s;
  return std::fabs(u) <= bw * 0.5f && std::fabs(v) <= bh * 0.5f;
}

std::optional<json> stack_press_element(const core::World& world, core::Entity stack, float px, float py,
                                        std::string_view user_id, std::string_view display_name) {
  if (!world.has<StickerStackMarker>(stack) || !point_in_sticker_stack(world, stack, px, py)) return std::nullopt;
  const auto* s = world.get<StickerStack>(stack);
  if (s == nullptr) return std::nullopt;
  const auto* t = world.get<core::Transform>(stack);
  const float x = t ? t->x : 0.0f, y = t ? t->y : 0.0f;
  // The new note is a little smaller than the stack and shifted off its centre. A 200 x 200 stack
  // at (100, 100) gives a 180 x 172 note at (132.4, 89.68).
  const float w = 0.9f * s->width, h = 0.86f * s->height;
  return json{{"type", "sticker"},
              {"x", utils::json_f32(x + 0.18f * w)},
              {"y", utils::json_f32(y + (-0.06f) * h)},
              {"width", utils::json_f32(w)},
              {"height", utils::json_f32(h)},
              {"color", s->color},
              {"authorUserId", std::string(user_id)},
              {"authorDisplayName", std::string(display_name)}};
}

}  // namespace tarvel::plugin_sticker
