/*
 * Turns a flip card into JSON, applies JSON patches to it, and tells when a selected card has
 * changed. The descriptor class forwards to the free functions below it, which work on the world
 * they are given and keep nothing between calls. A patch is built on a copy of the FlipCard
 * component and written back, with its bounding box and change marks, only when the copy differs.
 * The renderer and the selection check read those marks later. Live text details come from the
 * card's separate text face entity when there is one.
 */
#include "tarvel/plugins/flip-card/descriptor.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "codec.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/plugins/flip-card/behavior.hpp"
#include "tarvel/plugins/flip-card/components.hpp"
#include "tarvel/plugins/flip-card/register.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/element_record.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/format_command.hpp"
#include "tarvel/plugins/text/record_font_metrics.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_flip_card {
namespace {

using detail::member;
using nlohmann::json;

// JSON numbers cannot hold NaN or infinity, so such values go out as null.
json finite_or_null(float v) { return std::isfinite(v) ? json(static_cast<double>(v)) : json(nullptr); }

// A face without a world transform counts as no face. Element props and capabilities both go
// through this test, so they agree on whether a card has text.
std::optional<core::Entity> resolved_text_face(const core::World& world, core::Entity card) {
  const auto face = find_flip_card_text_face(world, card);
  if (!face || !core::world_transform(world, *face)) return std::nullopt;
  return face;
}

// Scales, rotates and moves the four corners of the local box, then takes their extremes. A box of
// -50..50 by -20..20, turned 90 degrees at (100, 100) with scale 1, gives x 80..120 and y 50..150.
// A NaN corner loses every min and max comparison, so a bound that saw no number stays infinite
// and is written as null.
json text_world_bounds(const core::World& world, core::Entity face) {
  const auto* box = world.get<core::BoundingBox>(face);
  const auto wt = core::world_transform(world, face);
  if (!box || !wt) return nullptr;
  const float s = std::sin(wt->rotation), c = std::cos(wt->rotation);
  float lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
  for (const float x : {box->min_x, box->max_x})
    for (const float y : {box->min_y, box->max_y}) {
      const float px = x * wt->scale_x, py = y * wt->scale_y;
      const float wx = wt->x + px * c - py * s, wy = wt->y + px * s + py * c;
      lo_x = std::min(lo_x, wx), lo_y = std::min(lo_y, wy), hi_x = std::max(hi_x, wx), hi_y = std::max(hi_y, wy);
    }
  return {{"min", {{"x", finite_or_null(lo_x)}, {"y", finite_or_null(lo_y)}}},
          {"max", {{"x", finite_or_null(hi_x)}, {"y", finite_or_null(hi_y)}}}};
}

class FlipCardDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return is_flip_card(world, e); }
  std::optional<json> element_props(const core::World& world, core::Entity e) const override {
    return flip_card_element_props(world, e);
  }
  std::vector<std::string> capabilities(const core::World& world, core::Entity e) const override {
    return flip_card_capabilities(world, e);
  }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_flip_card_factory());
  }
  void register_behaviors(scene::PluginSet& set) const override { register_flip_card_behaviors(set); }
  void apply_props(core::World& world, std::span<const core::Entity> entities, const json& patch) const override {
    flip_card_apply_props(world, entities, patch);
  }
  void after_foreign_props(core::World& world, std::span<const core::Entity> entities,
                           std::string_view by) const override {
    flip_card_after_foreign_props(world, entities, by);
  }
  bool selection_geometry_changed(core::ToolContext& ctx, std::span<const core::Entity> entities) const override {
    return flip_card_selection_changed(ctx.world, entities);
  }
};

bool faces_equal(const FlipCardFace& a, const FlipCardFace& b) { return a == b; }

// Decides whether a patch is written at all. A patchable field left out here would make a patch
// that changes only that field count as no change and be dropped.
bool cards_equal(const FlipCard& a, const FlipCard& b) {
  return a.font_size == b.font_size && a.auto_fit == b.auto_fit && a.width == b.width && a.height == b.height &&
         a.horizontal == b.horizontal && a.active_side == b.active_side && faces_equal(a.front, b.front) &&
         faces_equal(a.back, b.back) && a.text_color == b.text_color && a.font_id == b.font_id;
}

// Gives null for a missing key, a non-string or an empty string, so none of these overwrites a
// stored colour. The pointer refers into the patch and is valid only as long as that JSON is.
const std::string* non_empty(const json* v) {
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return nullptr;
  return &v->get_ref<const std::string&>();
}

}  // namespace

std::optional<json> flip_card_element_props(const core::World& world, core::Entity e) {
  const auto* card = world.get<FlipCard>(e);
  if (!card) return std::nullopt;
  // Background and image describe the active side only, while the texts of both sides are reported
  // further down.
  const FlipCardFace& face = card->face(card->active_side);
  json out = {{"orientation", card->horizontal ? "horizontal" : "vertical"},
              {"activeSide", card->active_side ? "back" : "front"},
              {"backgroundColor", face.background_color},
              {"image", face.image ? detail::image_to_json(*face.image) : json(nullptr)},
              {"imageMode", face.image ? json(face.image->mode == ImageMode::cover ? "cover" : "split") : json(nullptr)},
              {"fontSize", finite_or_null(card->font_size)},
              {"autoFit", card->auto_fit},
              {"textColor", card->text_color},
              {"frontText", plugin_text::blocks_to_plain_text(card->front.blocks)},
              {"backText", plugin_text::blocks_to_plain_text(card->back.blocks)}};
  // Without a usable text face the "text" key is left out altogether. That is the case in cover
  // mode, where the renderer removes the text child.
  if (const auto face_e = resolved_text_face(world, e)) {
    if (const auto* box = world.get<plugin_text::TextBoxContent>(*face_e)) {
      json text = plugin_text::text_box_content_to_json(*box, plugin_text::record_font_metrics(world, *box));
      text["canonicalTextEditing"] = false;
      text["localAutoFit"] = false;
      // The id is the stable one when the entity has it, otherwise the raw entity bits, so readers
      // must accept both forms.
      if (auto id = world.entity_stable_id(*face_e)) {
        text["textEntityId"] = *id;
      } else {
        text["textEntityId"] = face_e->to_bits();
      }
      if (json bounds = text_world_bounds(world, *face_e); !bounds.is_null()) text["textWorldBounds"] = std::move(bounds);
      out["text"] = std::move(text);
    }
  }
  return out;
}

std::vector<std::string> flip_card_capabilities(const core::World& world, core::Entity e) {
  if (!world.has<FlipCard>(e) || !resolved_text_face(world, e)) return {};
  return {"text"};
}

void flip_card_apply_props(core::World& world, std::span<const core::Entity> entities, const json& patch) {
  for (core::Entity e : entities) {
    // Runs before the card is read, so that whatever it writes to the card is already in both
    // copies below and is not undone when next is stored.
    sync_flip_card_text_back(world, e);
    const auto* stored = world.get<FlipCard>(e);
    if (!stored) continue;
    const FlipCard old = *stored;
    FlipCard next = old;
    // A true "flip" toggles between 0 and 1. "activeSide" is read after it and wins when a patch
    // holds both; any string other than "back" means the front.
    if (const json* f = member(patch, "flip"); f && f->is_boolean() && f->get<bool>()) next.active_side ^= 1;
    if (const json* s = member(patch, "activeSide"); s && s->is_string())
      next.active_side = s->get_ref<const std::string&>() == "back" ? 1 : 0;
    if (const json* o = member(patch, "orientation"); o && o->is_string()) {
      const std::uint8_t h = o->get_ref<const std::string&>() == "horizontal" ? 1 : 0;
      // Width and height are swapped only on a real change of orientation: 300 by 200 becomes 200
      // by 300, and sending the same orientation again leaves the size alone.
      if (h != next.horizontal) {
        next.horizontal = h;
        std::swap(next.width, next.height);
      }
    }
    // Taken after the side is settled, so colour, image and image mode land on the side the patch
    // turns to, not on the one it leaves.
    FlipCardFace& face = next.face(next.active_side);
    if (const std::string* c = non_empty(member(patch, "backgroundColor"))) face.background_color = *c;
    if (const json* fs = member(patch, "fontSize"); fs && fs->is_number()) {
      // Sizes of 0.5 or less are ignored. An accepted size also turns auto-fit off, so that the
      // chosen size is not shrunk.
      if (auto v = utils::json_f32_number(fs, "fontSize"); v && *v > 0.5f) {
        next.font_size = *v;
        next.auto_fit = false;
      }
    }
    if (const std::string* c = non_empty(member(patch, "textColor"))) next.text_color = *c;
    // A value without a usable url clears the image. The mode is read afterwards, so it applies to
    // an image set by the same patch and is skipped when the side has none.
    if (const json* image = member(patch, "image")) face.image = detail::image_from_json(*image);
    if (const json* mode = member(patch, "imageMode"); mode && mode->is_string() && face.image)
      face.image->mode = mode->get_ref<const std::string&>() == "cover" ? ImageMode::cover : ImageMode::split;

    // Ends an edit open on the text face before the card turns, since that one entity goes on to
    // hold the other side's text.
    if (next.active_side != old.active_side) {
      if (const auto text_face = find_flip_card_text_face(world, e)) {
        const core::Entity one[] = {*text_face};
        plugin_text::apply_text_format_command(world, one, json{{"format", "finishJsEditing"}, {"value", nullptr}});
      }
    }
    // Leaving here keeps the tracker unmarked, so a patch that changes nothing causes no rebuild.
    if (cards_equal(next, old)) continue;
    // Read before next is moved from. The box is centred on the card's origin, so 300 by 200 gives
    // -150, -100, 150, 100.
    const float w = next.width, h = next.height;
    if (FlipCard* c = world.get_mut<FlipCard>(e)) *c = std::move(next);
    world.tracker().mark_changed<FlipCard>(e);
    if (core::BoundingBox* box = world.get_mut<core::BoundingBox>(e)) *box = core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2};
    world.tracker().mark_changed<core::BoundingBox>(e);
  }
}

void flip_card_after_foreign_props(core::World& world, std::span<const core::Entity> entities, std::string_view by) {
  // Only patches applied by the text plugin need copying back to the card.
  if (by != "text") return;
  for (core::Entity e : entities) sync_flip_card_text_back(world, e);
}

// True as soon as one selected card was spawned, fully changed or marked for one of the three
// types. Entities that are not flip cards are skipped, even when they moved.
bool flip_card_selection_changed(const core::World& world, std::span<const core::Entity> entities) {
  static const ecs::ComponentId types[] = {ecs::component_id<FlipCard>(), ecs::component_id<core::Transform>(),
                                           ecs::component_id<core::BoundingBox>()};
  const auto& tracker = world.tracker();
  for (core::Entity e : entities) {
    if (!world.has<FlipCard>(e)) continue;
    if (tracker.everything_changed || tracker.spawned.contains(e) || tracker.fully_changed.contains(e)) return true;
    for (const auto type : types)
      if (const auto* set = tracker.tracker_set_for_type(type); set && set->contains(e)) return true;
  }
  return false;
}

std::unique_ptr<scene::PluginDescriptor> make_flip_card_descriptor() { return std::make_unique<FlipCardDescriptor>(); }

}  // namespace tarvel::plugin_flip_card
