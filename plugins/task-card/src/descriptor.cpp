/*
 * Answers the scene's plugin calls for task cards, mostly by passing them to free functions that
 * work on the world. Reading gathers the TaskCard, and the text box's layout and world bounds if
 * there is a box, into one props object. Changes come in two ways: task_card_apply_props writes a
 * patch into the cards and refits their height, while task_card_after_text_props follows up on
 * props the text plugin applied. Both leave entities without a TaskCard alone.
 */
#include "tarvel/plugins/task-card/descriptor.hpp"

#include "tarvel/utils/json.hpp"

#include "codec.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/task-card/behavior.hpp"
#include "tarvel/plugins/task-card/components.hpp"
#include "tarvel/plugins/task-card/register.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/element_record.hpp"
#include "tarvel/plugins/text/record_font_metrics.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::plugin_task_card {
namespace {

using detail::card_member;
using nlohmann::json;

// The box's present width is also given as its maximum and wrapAtMax is set, so the layout asks
// for lines to wrap there instead of widening the box.
json editing_layout(const plugin_text::TextBoxContent& box) {
  return {{"nativeCaret", true},
          {"autoGrow",
           {{"maxBoxWidth", box.box_width},
            {"anchor", "center"},
            {"wrapAtMax", true},
            {"hugWrappedLines", false},
            {"speculativeWidth", false},
            {"speculativeHeight", false}}}};
}

class TaskCardDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return world.has<TaskCard>(e); }
  std::optional<json> element_props(const core::World& world, core::Entity e) const override {
    return task_card_element_props(world, e);
  }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_task_card_factory());
  }
  void register_behaviors(scene::PluginSet& set) const override { register_task_card_behaviors(set); }
  void apply_props(core::World& world, std::span<const core::Entity> entities, const json& patch) const override {
    task_card_apply_props(world, entities, patch);
  }
  void after_foreign_props(core::World& world, std::span<const core::Entity> entities,
                           std::string_view applied_by) const override {
    task_card_after_text_props(world, entities, applied_by);
  }
  bool selection_geometry_changed(core::ToolContext& ctx, std::span<const core::Entity> entities) const override {
    return task_card_selection_changed(ctx.world, entities);
  }
};

// A key the patch carries: a non-empty text sets the field, anything else clears it.
void patch_optional_text(std::optional<std::string>& field, const json& patch, const char* key, bool& changed) {
  const json* v = card_member(patch, key);
  // A missing key leaves the field and the flag as they were. A key that is there sets the flag
  // even when the value comes out the same.
  if (!v) return;
  field = detail::non_empty_text(v);
  changed = true;
}

}  // namespace

std::optional<json> task_card_element_props(const core::World& world, core::Entity e) {
  const auto* card = world.get<TaskCard>(e);
  if (!card) return std::nullopt;
  json out = {{"title", card->title}, {"color", card->color}};
  // The dates are held back to be added after the tags. string_view compares the characters;
  // comparing the bare pointers would compare addresses.
  for (const auto& [key, field] : detail::kOptionalTexts)
    if (std::string_view(key) != "startDate" && std::string_view(key) != "endDate")
      out[key] = detail::optional_text_json(card->*field);
  out["tagIds"] = card->tag_ids;
  out["tags"] = detail::tags_json(card->tags);
  out["startDate"] = detail::optional_text_json(card->start_date);
  out["endDate"] = detail::optional_text_json(card->end_date);
  if (const auto* box = world.get<plugin_text::TextBoxContent>(e)) {
    json text = plugin_text::text_box_content_to_json(*box, plugin_text::record_font_metrics(world, *box));
    text["editingLayout"] = editing_layout(*box);
    if (const auto* t = world.get<core::Transform>(e)) {
      const float ox = box->center.first, oy = box->center.second, w = box->box_width;
      // A box with no height of its own is taken to be one base font size tall.
      const float b = box->box_height.value_or(box->authored_base_font_size);
      // The box centre is an offset from the transform, scaled along with it: x 100, scale 2,
      // offset 10 and width 50 give cx 120 and bounds from 70 to 170.
      const float cx = t->x + ox * t->scale_x, cy = t->y + oy * t->scale_y;
      text["textWorldBounds"] = {
          {"min", {{"x", cx - w / 2 * t->scale_x}, {"y", cy - b / 2 * t->scale_y}}},
          {"max", {{"x", cx + w / 2 * t->scale_x}, {"y", cy + b / 2 * t->scale_y}}}};
    }
    out["text"] = std::move(text);
  }
  return out;
}

void task_card_apply_props(core::World& world, std::span<const core::Entity> entities, const json& patch) {
  for (core::Entity e : entities) {
    TaskCard* card = world.get_mut<TaskCard>(e);
    if (!card) continue;
    bool changed = false;
    if (const json* title = card_member(patch, "title"); title && title->is_string()) {
      card->title = title->get<std::string>();
      changed = true;
    }
    // A null or empty color leaves the current one, whereas the optional texts below are cleared
    // by such a value.
    if (auto color = detail::non_empty_text(card_member(patch, "color"))) {
      card->color = std::move(*color);
      changed = true;
    }
    for (const auto& [key, field] : detail::kOptionalTexts) patch_optional_text((*card).*field, patch, key, changed);
    if (const json* ids = card_member(patch, "tagIds"); ids && ids->is_array()) {
      card->tag_ids = detail::read_tag_ids(ids);
      changed = true;
    }
    // Handled after tagIds so that tags win: the ids are rebuilt from the tags just read, and a
    // patch with tagIds ["a"] and one valid tag of id "b" ends with ["b"]. A value that is not a
    // list, null included, empties both.
    if (const json* tags = card_member(patch, "tags")) {
      card->tags = detail::read_tags(tags);
      card->tag_ids.clear();
      for (const TaskCardTag& tag : card->tags) card->tag_ids.push_back(tag.id);
      changed = true;
    }
    // Cards the patch did not touch are neither marked nor refitted.
    if (!changed) continue;
    world.tracker().mark_changed<TaskCard>(e);
    // Comes last because the meta and tag rows just patched count towards the card's content
    // height.
    fit_task_card_height(world, e);
  }
}

void task_card_after_text_props(core::World& world, std::span<const core::Entity> entities, std::string_view plugin) {
  if (plugin != "text") return;
  utils::text::Segmenter segmenter;
  for (core::Entity e : entities) {
    if (!world.has<TaskCard>(e)) continue;
    // The title is laid out before the height is fitted, as card_title_metrics takes the text
    // height from the box's layout, and once more after the box has been synced with the card.
    copy_task_card_title(world, e);
    lay_out_card_title(world, e, segmenter);
    fit_task_card_height(world, e);
    sync_task_card_text_box(world, e);
    lay_out_card_title(world, e, segmenter);
  }
}

bool task_card_selection_changed(const core::World& world, std::span<const core::Entity> entities) {
  static const core::ComponentTypeId types[] = {ecs::component_id<core::Transform>(),
                                                ecs::component_id<core::BoundingBox>(), ecs::component_id<TaskCard>()};
  const auto& tracker = world.tracker();
  const auto structural = [&](core::Entity e) {
    return tracker.spawned.contains(e) || tracker.fully_changed.contains(e) || tracker.despawned.contains(e);
  };
  const auto in_set = [&](core::Entity e) {
    // The tracker may have no set for a type, which counts as no change of that type.
    for (const auto type : types)
      if (const auto* set = tracker.tracker_set_for_type(type); set && set->contains(e)) return true;
    return structural(e);
  };
  for (core::Entity e : entities)
    if (world.has<TaskCard>(e) && in_set(e)) return true;
  return false;
}

std::unique_ptr<scene::PluginDescriptor> make_task_card_descriptor() { return std::make_unique<TaskCardDescriptor>(); }

}  // namespace tarvel::plugin_task_card
