/*
 * Reads task cards from JSON into world components, writes them back, and applies partial edits to
 * cards already in the world. The factory hands inserts and sets to one reader, which builds a
 * whole TaskCard from the fields first and then stores it with its bounding box, z index and
 * markers. Bad or missing fields fall back to defaults, so the reader's only error is a dead
 * entity. Patches take another path: they touch just the keys they carry. The reader and the patch
 * code mark TaskCard as changed in the world's tracker.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/plugins/task-card/components.hpp"

namespace tarvel::plugin_task_card {
namespace {

using nlohmann::json;

// Gives null for a non-object as well as for a missing key, so callers can chain lookups without
// checking the shape first. The pointer aims into j and must not outlive it.
const json* card_member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// Null pointer, wrong type and empty string all become nullopt, which lets the result of
// card_member be passed straight in.
std::optional<std::string> non_empty_text(const json* v) {
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

json optional_text_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// A tag needs both id and label; one without either is dropped, while a missing colour gets the
// grey default. For example {"id":"b","label":"B","color":""} becomes b, B, #64748B.
std::vector<TaskCardTag> read_tags(const json* v) {
  std::vector<TaskCardTag> tags;
  if (!v || !v->is_array()) return tags;
  for (const json& t : *v) {
    auto id = non_empty_text(card_member(t, "id"));
    auto label = non_empty_text(card_member(t, "label"));
    if (!id || !label) continue;
    tags.push_back({std::move(*id), std::move(*label), non_empty_text(card_member(t, "color")).value_or("#64748B")});
  }
  return tags;
}

// Unlike read_tags this keeps empty strings and drops only non-strings: ["a", 1, "", "b"] gives
// "a", "", "b".
std::vector<std::string> read_tag_ids(const json* v) {
  std::vector<std::string> ids;
  if (!v || !v->is_array()) return ids;
  for (const json& id : *v)
    if (id.is_string()) ids.push_back(id.get<std::string>());
  return ids;
}

float number_or(const json* v, float fallback) { return v && v->is_number() ? v->get<float>() : fallback; }

// The six status and assignee texts and the two dates, in their JSON order.
struct OptionalText {
  const char* key;
  std::optional<std::string> TaskCard::*field;
};
// Reading, writing and patching all loop over this table, so a new row reaches each of them at
// once.
constexpr OptionalText kOptionalTexts[] = {
    {"status", &TaskCard::status},         {"statusLabel", &TaskCard::status_label},
    {"statusColor", &TaskCard::status_color}, {"assignee", &TaskCard::assignee},
    {"assigneeName", &TaskCard::assignee_name}, {"assigneeColor", &TaskCard::assignee_color},
    {"startDate", &TaskCard::start_date},   {"endDate", &TaskCard::end_date}};

TaskCard task_card_from_fields(const json& j) {
  TaskCard card;
  if (const json* title = card_member(j, "title"); title && title->is_string()) card.title = title->get<std::string>();
  card.color = non_empty_text(card_member(j, "color")).value_or(card.color);
  const json* width = card_member(j, "width");
  const json* height = card_member(j, "height");
  // The size is taken as a pair or not at all: a width of 500 without a height leaves both
  // defaults in place.
  if (width && height && width->is_number() && height->is_number()) {
    card.width = width->get<float>();
    card.height = height->get<float>();
  }
  for (const auto& [key, field] : kOptionalTexts) card.*field = non_empty_text(card_member(j, key));
  card.tag_ids = read_tag_ids(card_member(j, "tagIds"));
  card.tags = read_tags(card_member(j, "tags"));
  if (const json* c = card_member(j, "collapsedHeight"); c && c->is_number()) card.collapsed_height = c->get<float>();
  const float size = number_or(card_member(j, "titleFontSize"), 0.0f);
  // Sizes up to 0.5 count as missing and become 5 % of the width, so the width must be read before
  // this. At width 340, 0.5 gives 17 while 0.51 is kept.
  card.title_font_size = size > 0.5f ? size : 0.05f * card.width;
  return card;
}

core::ApplyResult task_card_from_json(core::World& world, core::Entity e, const json& j) {
  // Checked before anything is written, so a dead entity gets no partial card; the insert results
  // below are then dropped.
  if (!world.alive(e)) return std::unexpected(core::ApplyError::parse_error("Failed to insert task card: entity not found"));
  TaskCard card = task_card_from_fields(j);
  // Placement is read only while the entity has no Transform. A later set_from_json therefore
  // leaves position, scale and rotation as they are.
  if (!world.has<core::Transform>(e)) {
    float x = number_or(card_member(j, "x"), 0.0f), y = number_or(card_member(j, "y"), 0.0f);
    // A position array replaces both coordinates, even where an entry is unusable: x = 9 with
    // position [4, "a"] ends at (4, 0).
    if (const json* p = card_member(j, "position"); p && p->is_array()) {
      x = p->size() > 0 ? number_or(&(*p)[0], 0.0f) : 0.0f;
      y = p->size() > 1 ? number_or(&(*p)[1], 0.0f) : 0.0f;
    }
    float sx = 1.0f, sy = 1.0f;
    // A missing or non-numeric scale entry counts as 1, so [2] gives 2 by 1.
    if (const json* s = card_member(j, "scale"); s && s->is_array()) {
      sx = s->size() > 0 ? number_or(&(*s)[0], 1.0f) : 1.0f;
      sy = s->size() > 1 ? number_or(&(*s)[1], 1.0f) : 1.0f;
    }
    (void)world.insert(e, core::Transform{x, y, sx, sy, number_or(card_member(j, "rotation"), 0.0f)});
  }
  // Copied out because the next statement moves the card away. The box below is centred on the
  // entity's origin: 340 wide spans -170 to 170.
  const float w = card.width, h = card.height;
  (void)world.insert(e, std::move(card));
  world.tracker().mark_changed<TaskCard>(e);
  (void)world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
  const json* z = card_member(j, "zIndex");
  (void)world.insert(e, core::ZIndex{z && z->is_number_integer() ? static_cast<std::int32_t>(z->get<std::int64_t>()) : 0});
  // An entity with a Parent is not marked as an element of its own.
  if (!world.has<core::ElementMarker>(e) && !world.has<core::Parent>(e)) (void)world.insert(e, core::ElementMarker{});
  if (!world.has<core::EntityType>(e)) (void)world.insert(e, core::EntityType{"task-card"});
  return {};
}

std::optional<json> task_card_to_json(const core::World& world, core::Entity e) {
  const auto* card = world.get<TaskCard>(e);
  const auto* t = world.get<core::Transform>(e);
  // Both components are needed, since x and y come from the Transform and not from the card.
  if (!card || !t) return std::nullopt;
  json out = {{"type", "task-card"}, {"title", card->title}, {"color", card->color}, {"width", card->width},
              {"height", card->height}, {"x", t->x}, {"y", t->y}};
  for (const auto& [key, field] : kOptionalTexts) out[key] = optional_text_json(card->*field);
  out["tagIds"] = card->tag_ids;
  json tags = json::array();
  for (const TaskCardTag& tag : card->tags) tags.push_back({{"id", tag.id}, {"label", tag.label}, {"color", tag.color}});
  out["tags"] = std::move(tags);
  out["collapsedHeight"] = card->collapsed_height ? json(*card->collapsed_height) : json(nullptr);
  out["titleFontSize"] = card->title_font_size;
  // Rotation, scale and z index are written only when they differ from the values the reader falls
  // back to, so leaving them out loses nothing.
  if (t->rotation != 0.0f) out["rotation"] = t->rotation;
  if (t->scale_x != 1.0f || t->scale_y != 1.0f) out["scale"] = {t->scale_x, t->scale_y};
  if (const auto* z = world.get<core::ZIndex>(e); z && z->z != 0) out["zIndex"] = z->z;
  return out;
}

// Insert and set run the same full read, so a set replaces the whole card: a field absent from the
// JSON returns to its default instead of keeping its old value. Use task_card_apply_props for
// partial edits.
class TaskCardFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return "task-card"; }
  // Names "height" when the title differs or is present on one side only. Other differences, such
  // as a new colour, report nothing.
  std::vector<std::string> changed_fields(const json& old_json, const json& new_json) const override {
    const json* a = card_member(old_json, "title");
    const json* b = card_member(new_json, "title");
    if (!a && !b) return {};
    if (!a || !b || *a != *b) return {"height"};
    return {};
  }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return task_card_from_json(world, e, j);
  }
  core::ApplyResult remove(core::World& world, core::Entity e) const override {
    // The tracker is told only if a card was really there. EntityType is left on the entity, and
    // removing a card that does not exist still succeeds.
    if (world.remove<TaskCard>(e)) world.tracker().mark_changed<TaskCard>(e);
    (void)world.remove<core::Transform>(e);
    (void)world.remove<core::BoundingBox>(e);
    (void)world.remove<core::ZIndex>(e);
    (void)world.remove<core::ElementMarker>(e);
    return {};
  }
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    return task_card_from_json(world, e, j);
  }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override { return task_card_to_json(world, e); }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return task_card_to_json(world, e);
  }
  std::optional<std::string_view> element_type() const override { return "task-card"; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{"task-card"};
  }
};

// A key the patch carries: a non-empty text sets the field, anything else clears it.
void patch_optional_text(std::optional<std::string>& field, const json& patch, const char* key, bool& changed) {
  const json* v = card_member(patch, key);
  if (!v) return;
  field = non_empty_text(v);
  // Only ever raised, so one flag can be passed through a run of calls.
  changed = true;
}

}  // namespace

std::unique_ptr<core::ComponentFactory> make_task_card_factory() { return std::make_unique<TaskCardFactory>(); }

std::optional<json> task_card_element_props(const core::World& world, core::Entity e) {
  const auto* card = world.get<TaskCard>(e);
  if (!card) return std::nullopt;
  json out = {{"title", card->title}, {"color", card->color}};
  for (const auto& [key, field] : kOptionalTexts)
    if (std::string_view(key) != "startDate" && std::string_view(key) != "endDate") out[key] = optional_text_json(card->*field);
  out["tagIds"] = card->tag_ids;
  json tags = json::array();
  for (const TaskCardTag& tag : card->tags) tags.push_back({{"id", tag.id}, {"label", tag.label}, {"color", tag.color}});
  out["tags"] = std::move(tags);
  out["startDate"] = optional_text_json(card->start_date);
  out["endDate"] = optional_text_json(card->end_date);
  return out;
}

// Entities without a card are skipped. A card is marked changed when the patch carries a usable
// key, even if the value is the same as before.
void task_card_apply_props(core::World& world, std::span<const core::Entity> entities, const json& patch) {
  for (core::Entity e : entities) {
    TaskCard* card = world.get_mut<TaskCard>(e);
    if (!card) continue;
    bool changed = false;
    if (const json* title = card_member(patch, "title"); title && title->is_string()) {
      card->title = title->get<std::string>();
      changed = true;
    }
    // An empty or non-text colour is ignored, because a card has no state without a colour; the
    // optional texts below are cleared instead.
    if (auto color = non_empty_text(card_member(patch, "color"))) {
      card->color = std::move(*color);
      changed = true;
    }
    for (const auto& [key, field] : kOptionalTexts) patch_optional_text((*card).*field, patch, key, changed);
    if (const json* ids = card_member(patch, "tagIds"); ids && ids->is_array()) {
      card->tag_ids = read_tag_ids(ids);
      changed = true;
    }
    // Runs after tagIds so that tags win when a patch has both: the ids are rebuilt from the tags
    // that were kept. A value that is no array empties both lists, whereas a non-array tagIds is
    // ignored.
    if (const json* tags = card_member(patch, "tags")) {
      card->tags = read_tags(tags);
      card->tag_ids.clear();
      for (const TaskCardTag& tag : card->tags) card->tag_ids.push_back(tag.id);
      changed = true;
    }
    if (changed) world.tracker().mark_changed<TaskCard>(e);
  }
}

}  // namespace tarvel::plugin_task_card
