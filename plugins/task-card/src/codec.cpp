/*
 * Turns the JSON of a task card into components on an entity and back again. task_card_from_fields
 * builds a TaskCard without touching the world, putting defaults in place of values it refuses.
 * task_card_from_json then inserts it with a transform, bounds, z index and markers, and hands a
 * changed title to the entity's text box. Writing runs the other way in task_card_to_json, where
 * the text box's words win over the stored title. TaskCardFactory offers both directions to the
 * component registry.
 */
#include "codec.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/plugins/task-card/metrics.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/plain_text_blocks.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/text/whitespace.hpp"

namespace tarvel::plugin_task_card {
namespace detail {

using nlohmann::json;

constexpr std::string_view kLogTarget = "tarvel_plugin_task_card::codec";

// The pointer looks into j, so it holds as long as j lives unchanged. A key set to JSON null still
// gives a non-null pointer, which lets callers tell a cleared field from a missing one.
const json* card_member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> non_empty_text(const json* v) {
  if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  // An over-long text is treated as absent rather than cut short, so no partial value is stored.
  if (v->get_ref<const std::string&>().size() > kMaxCardFieldBytes) return std::nullopt;
  return v->get<std::string>();
}

namespace {

// non_empty_text answers the same for a missing text and an over-long one; this test tells them
// apart so that callers can warn.
bool oversized(const json* v) { return v && v->is_string() && v->get_ref<const std::string&>().size() > kMaxCardFieldBytes; }

void tell_left_out(std::string_view what) {
  utils::log(utils::LogLevel::Warn, kLogTarget,
             std::string(what) + ": entries past " + std::to_string(kMaxCardTags) + " and texts past " +
                 std::to_string(kMaxCardFieldBytes) + " bytes are left out");
}

// A side within (0, kMaxCardSide]; none for anything else.
std::optional<float> card_side(const json* v, std::string_view key) {
  const auto side = utils::json_f32_number(v, key);
  // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
  if (!side || !(*side > 0.0f && *side <= kMaxCardSide)) return std::nullopt;
  return side;
}

}  // namespace

json optional_text_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

std::vector<TaskCardTag> read_tags(const json* v) {
  std::vector<TaskCardTag> tags;
  if (!v) return tags;
  if (!v->is_array()) {
    if (!v->is_null()) utils::log(utils::LogLevel::Warn, kLogTarget, "\"tags\" is not a list; the card has no tags");
    return tags;
  }
  bool left_out = false;
  for (const json& t : *v) {
    // Tested before the next entry is read, so a list of exactly kMaxCardTags good tags gives no
    // warning. Entries skipped below do not count towards the cap.
    if (tags.size() == kMaxCardTags) {
      left_out = true;
      break;
    }
    const json *id_json = card_member(t, "id"), *label_json = card_member(t, "label"), *color_json = card_member(t, "color");
    // An oversized color on its own still lets the tag through with kDefaultTagColor, while an
    // oversized id or label drops it. Either way the log is written once, after the loop.
    if (oversized(id_json) || oversized(label_json) || oversized(color_json)) left_out = true;
    auto id = non_empty_text(id_json);
    auto label = non_empty_text(label_json);
    if (!id || !label) continue;
    tags.push_back({std::move(*id), std::move(*label), non_empty_text(color_json).value_or(kDefaultTagColor)});
  }
  if (left_out) tell_left_out("\"tags\"");
  return tags;
}

std::vector<std::string> read_tag_ids(const json* v) {
  std::vector<std::string> ids;
  if (!v || !v->is_array()) return ids;
  bool left_out = false;
  for (const json& id : *v) {
    // A full list ends the loop, whereas an oversized id skips just itself and later ids are still
    // read. An empty string is kept as an id.
    if (ids.size() == kMaxCardTags || oversized(&id)) {
      left_out = true;
      if (ids.size() == kMaxCardTags) break;
      continue;
    }
    if (id.is_string()) ids.push_back(id.get<std::string>());
  }
  if (left_out) tell_left_out("\"tagIds\"");
  return ids;
}

json tags_json(const std::vector<TaskCardTag>& tags) {
  json out = json::array();
  for (const TaskCardTag& tag : tags) out.push_back({{"id", tag.id}, {"label", tag.label}, {"color", tag.color}});
  return out;
}

// Order matters in here: the width must be settled before the title size derived from it, and the
// texts, tags and title size before the blank-card height that adds them up.
TaskCard task_card_from_fields(const json& j) {
  TaskCard card;
  if (const json* title = card_member(j, "title"); title && title->is_string())
    card.title = std::string(plugin_text::bounded_plain_text(title->get_ref<const std::string&>()));
  card.color = non_empty_text(card_member(j, "color")).value_or(card.color);
  const json* width = card_member(j, "width");
  const json* height = card_member(j, "height");
  // A width without a height, or the reverse, is ignored without a warning.
  if (width && height) {
    // A size that is no number, not finite as an f32 or past the side bound leaves both at their defaults.
    const auto w = card_side(width, "width");
    const auto h = card_side(height, "height");
    if (w && h) {
      card.width = *w;
      card.height = *h;
    } else {
      utils::log(utils::LogLevel::Warn, kLogTarget,
                 "\"width\" and \"height\" are not both numbers within 0..100000; the card takes 340 x 168");
    }
  }
  bool left_out = oversized(card_member(j, "color"));
  for (const auto& [key, field] : kOptionalTexts) {
    const json* v = card_member(j, key);
    left_out = left_out || oversized(v);
    card.*field = non_empty_text(v);
  }
  if (left_out) tell_left_out("the card's texts");
  card.tag_ids = read_tag_ids(card_member(j, "tagIds"));
  card.tags = read_tags(card_member(j, "tags"));
  // A null means the card has no collapsed height, just like a missing key, and so does a side out
  // of range.
  if (const json* c = card_member(j, "collapsedHeight"); c && !c->is_null()) {
    card.collapsed_height = card_side(c, "collapsedHeight");
  }
  const json* size = card_member(j, "titleFontSize");
  const float t = size ? utils::json_number_or(size, "titleFontSize", 0.0f) : 0.0f;
  // A size of 0.5 or less, past the maximum or not given falls back to a twentieth of the width: a
  // 340 wide card gets 17.
  card.title_font_size = t > 0.5f && t <= kMaxCardTitleFontSize ? t : 0.05f * card.width;
  // A blank new card starts at its smallest natural height, whatever the JSON gave.
  if (utils::trim_whitespace(card.title).empty() && !card.collapsed_height) {
    // With a width of 340 and no title size, meta row or tags, p is max(0.08 * 17, 1) = 1.36 and
    // the height comes to 17 + 2 * 1.36 + 1.4 * 17 = 43.52. The text height is passed as 0, so
    // task_card_content_height counts one title line.
    const float p = std::max(0.08f * card_title_size(card), 1.0f);
    card.height = task_card_content_height(card, p, 0.0f);
  }
  return card;
}

}  // namespace detail

namespace {

using detail::card_member;
using nlohmann::json;

core::ApplyResult insert_failure(const char* what, const core::WorldError& error) {
  return std::unexpected(core::ApplyError::parse_error(std::string("Failed to insert ") + what + ": " + error.message()));
}

float number_or(const json* v, std::string_view key, float fallback) {
  return v ? utils::json_number_or(v, key, fallback) : fallback;
}

// Where the card's own position, scale and rotation put it.
core::Transform task_card_own_place(const json& j) {
  float x = number_or(card_member(j, "x"), "x", 0.0f), y = number_or(card_member(j, "y"), "y", 0.0f);
  // A position array replaces x and y completely, with 0 for what it lacks: x 9, y 7 and position
  // [5] give (5, 0).
  if (const json* p = card_member(j, "position"); p && p->is_array()) {
    x = p->size() > 0 ? number_or(&(*p)[0], "position", 0.0f) : 0.0f;
    y = p->size() > 1 ? number_or(&(*p)[1], "position", 0.0f) : 0.0f;
  }
  float sx = 1.0f, sy = 1.0f;
  if (const json* s = card_member(j, "scale"); s && s->is_array()) {
    sx = s->size() > 0 ? number_or(&(*s)[0], "scale", 1.0f) : 1.0f;
    sy = s->size() > 1 ? number_or(&(*s)[1], "scale", 1.0f) : 1.0f;
  }
  return core::Transform{x, y, sx, sy, number_or(card_member(j, "rotation"), "rotation", 0.0f)};
}

core::ApplyResult task_card_from_json(core::World& world, core::Entity e, const json& j) {
  TaskCard card = detail::task_card_from_fields(j);
  // A transform already on the entity stays as it is here; set_from_json places it in a separate
  // step afterwards.
  if (!world.has<core::Transform>(e)) {
    if (auto r = world.insert(e, task_card_own_place(j)); !r) return insert_failure("transform", r.error());
  }
  // Copied out now because card is moved into the world before the bounds are built.
  const float w = card.width, h = card.height;
  // A title from the document (a peer's edit, an undo) reaches the box that shows it, an open
  // editor's too: what is typed there comes back here, as a remote write keeps the fields of an
  // edit not yet committed.
  if (auto* box = world.get_mut<plugin_text::TextBoxContent>(e);
      box && !box->js_editing && plugin_text::blocks_to_plain_text(box->blocks) != card.title) {
    // Reached when the box's plain text differs from the title, so an equal title leaves the
    // blocks and their change mark alone.
    plugin_text::set_text_box_plain_text(*box, card.title);
    world.tracker().mark_changed<plugin_text::TextBoxContent>(e);
  }
  if (auto r = world.insert(e, std::move(card)); !r) return insert_failure("task card", r.error());
  world.tracker().mark_changed<TaskCard>(e);
  // The bounds are centred on the entity's origin: 340 x 168 gives -170, -84, 170, 84.
  if (auto r = world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2}); !r) return insert_failure("bounds", r.error());
  std::int32_t z = 0;
  if (const json* zj = card_member(j, "zIndex"); zj && !zj->is_null()) {
    // The unsigned case comes first because is_number_integer is true for unsigned values as well,
    // and one past the int64 range would not survive the signed branch. Out-of-range values are
    // clamped: 3000000000 becomes 2147483647.
    if (zj->is_number_unsigned()) {
      z = static_cast<std::int32_t>(std::min<std::uint64_t>(zj->get<std::uint64_t>(), INT32_MAX));
    } else if (zj->is_number_integer()) {
      z = static_cast<std::int32_t>(std::clamp<std::int64_t>(zj->get<std::int64_t>(), INT32_MIN, INT32_MAX));
    } else {
      utils::log(utils::LogLevel::Warn, detail::kLogTarget, "\"zIndex\" is not an integer; the card takes 0");
    }
  }
  if (auto r = world.insert(e, core::ZIndex{z}); !r) return insert_failure("zIndex", r.error());
  // A card with a parent is not given the marker.
  if (!world.has<core::ElementMarker>(e) && !world.has<core::Parent>(e)) (void)world.insert(e, core::ElementMarker{});
  if (!world.has<core::EntityType>(e)) (void)world.insert(e, core::EntityType{"task-card"});
  if (world.insert(e, core::SkipTextScaleBake{})) world.tracker().mark_changed<core::SkipTextScaleBake>(e);
  return {};
}

std::optional<json> task_card_to_json(const core::World& world, core::Entity e) {
  const auto* card = world.get<TaskCard>(e);
  const auto* t = world.get<core::Transform>(e);
  if (!card || !t) return std::nullopt;
  std::string title = card->title;
  // The box may hold typed text that has not yet been copied to the card, so its words are the
  // ones written.
  if (const auto* box = world.get<plugin_text::TextBoxContent>(e)) title = plugin_text::blocks_to_plain_text(box->blocks);
  json out = {{"type", "task-card"},
              {"title", std::move(title)},
              {"color", card->color},
              {"width", utils::json_f32(card->width)},
              {"height", utils::json_f32(card->height)},
              {"x", utils::json_f32(t->x)},
              {"y", utils::json_f32(t->y)}};
  for (const auto& [key, field] : detail::kOptionalTexts) out[key] = detail::optional_text_json(card->*field);
  out["tagIds"] = card->tag_ids;
  out["tags"] = detail::tags_json(card->tags);
  out["collapsedHeight"] = card->collapsed_height ? utils::json_f32(*card->collapsed_height) : json(nullptr);
  out["titleFontSize"] = utils::json_f32(card->title_font_size);
  // Rotation, scale and zIndex are left out at 0, 1 and 0, the values the reader assumes when the
  // keys are missing.
  if (t->rotation != 0.0f) out["rotation"] = utils::json_f32(t->rotation);
  if (t->scale_x != 1.0f || t->scale_y != 1.0f) out["scale"] = {utils::json_f32(t->scale_x), utils::json_f32(t->scale_y)};
  if (const auto* z = world.get<core::ZIndex>(e); z && z->z != 0) out["zIndex"] = z->z;
  return out;
}

class TaskCardFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return "task-card"; }
  // A title change stores the height that goes with it.
  std::vector<std::string> changed_fields(const json& old_json, const json& new_json) const override {
    const json* a = card_member(old_json, "title");
    const json* b = card_member(new_json, "title");
    if (!a && !b) return {};
    // A title that appears or disappears counts as a change too.
    if (!a || !b || *a != *b) return {"height"};
    return {};
  }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return task_card_from_json(world, e, j);
  }
  core::ApplyResult remove(core::World& world, core::Entity e) const override {
    // The change is marked only when remove reports that it took a card away.
    if (world.remove<TaskCard>(e)) world.tracker().mark_changed<TaskCard>(e);
    (void)world.remove<core::Transform>(e);
    (void)world.remove<core::BoundingBox>(e);
    (void)world.remove<core::ZIndex>(e);
    (void)world.remove<core::ElementMarker>(e);
    return {};
  }
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    if (auto r = task_card_from_json(world, e, j); !r) return r;
    if (auto r = core::place_at_own_position(world, e, task_card_own_place(j)); !r)
      return insert_failure("transform", r.error());
    return {};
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

}  // namespace

std::unique_ptr<core::ComponentFactory> make_task_card_factory() { return std::make_unique<TaskCardFactory>(); }

}  // namespace tarvel::plugin_task_card
