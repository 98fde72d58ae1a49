/*
 * Keeps a label's stored state, its JSON and the position of its text in step with the connector's
 * path. LineLabel holds the fraction along the path, LineGap a copy of it with the angle, and the
 * text's Transform is derived from both through connector_point_at_fraction and label_rotation.
 * line_label_from_json sets all three at once; when a path has changed, keep_label_fraction finds
 * the new fraction and place_label_text then moves the text. The history helpers queue every
 * change together with its reverse in PendingCommands.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <unordered_set>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/line_component.hpp"
#include "tarvel/plugins/line/label_geometry.hpp"
#include "tarvel/plugins/line/path_fractions.hpp"
#include "connector_path.hpp"

namespace tarvel::plugin_line {

namespace {

using nlohmann::json;
using plugin_line_element::LineGap;
using plugin_line_element::LineGeometry;
using plugin_line_element::PolylineGeometry;

constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;

// JSON has no NaN or infinity. The null written instead is not a number, so line_label_from_json
// passes over it and keeps the field's default.
json finite_or_null(float v) { return std::isfinite(v) ? json(static_cast<double>(v)) : json(nullptr); }

class LineLabelFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kLineLabelKey; }
  bool has_z_index() const override { return false; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(core::StorageMode::opaque); }
  // After both geometries, whose path places the text.
  std::uint16_t apply_order() const override { return 130; }
  core::ApplyResult insert_from_json(core::World& world, ecs::Entity e, const json& j) const override {
    return line_label_from_json(world, e, j);
  }
  // Takes the label and its gap off the connector but leaves the text entity alive; despawning
  // that is a separate step, as in the history commands.
  core::ApplyResult remove(core::World& world, ecs::Entity e) const override {
    (void)world.remove<LineLabel>(e);
    (void)world.remove<LineGap>(e);
    mark_connector_geometry_changed(world, e);
    return {};
  }
  // No removal first, unlike the line factory: line_label_from_json updates an existing gap in
  // place and so preserves its sizes.
  core::ApplyResult set_from_json(core::World& world, ecs::Entity e, const json& j) const override {
    return line_label_from_json(world, e, j);
  }
  std::optional<json> to_json(const core::World& world, ecs::Entity e) const override {
    return line_label_to_json(world, e);
  }
  std::optional<json> to_element_json(const core::World& world, ecs::Entity e) const override {
    return to_json(world, e);
  }
  std::span<const std::string_view> entity_ref_fields() const override { return kRefs; }
  std::vector<ecs::Entity> child_entities(const core::World& world, ecs::Entity e) const override {
    if (const auto* label = world.get<LineLabel>(e)) return {label->text_entity};
    return {};
  }

 private:
  // Must match the key that line_label_to_json writes, since it names the field that holds an
  // entity id.
  static constexpr std::array<std::string_view, 1> kRefs{"textEntity"};
};

}  // namespace

// Returns radians between minus and plus a quarter of a full turn, so the text never stands upside
// down whichever way the path runs. A horizontal label and a connector without geometry both give
// 0.
float label_rotation(const core::World& world, ecs::Entity c, float t, bool horizontal) {
  if (horizontal) return 0.0f;
  LinePoint d{1.0f, 0.0f};
  if (const auto* line = world.get<LineGeometry>(c)) {
    d = line_tangent_at_t(*line, t);
  } else if (const auto* path = world.get<PolylineGeometry>(c)) {
    d = polyline_tangent_at_t(*path, t);
  }
  float angle = std::atan2(d.second, d.first);
  // Half a turn keeps the text parallel to the path. For the tangent (-1, 1) atan2 gives about
  // 2.356, and subtracting pi leaves -0.785, the same slope read from left to right.
  if (angle > kHalfPi) {
    angle -= kPi;
  } else if (angle < -kHalfPi) {
    angle += kPi;
  }
  return angle;
}

// Liveness is tested before the component is looked up; a dead connector gives no JSON, just like
// one without a label.
std::optional<json> line_label_to_json(const core::World& world, ecs::Entity c) {
  const auto* label = world.alive(c) ? world.get<LineLabel>(c) : nullptr;
  if (!label) return std::nullopt;
  return json{{"type", kLineLabelKey},
              {"textEntity", label->text_entity.to_bits()},
              {"positionT", finite_or_null(label->position_t)},
              {"offset", finite_or_null(label->offset)},
              {"horizontal", label->horizontal}};
}

// Only textEntity is required. The other fields keep LineLabel's defaults when missing or of the
// wrong type, and every parse error is returned before the world is touched.
core::ApplyResult line_label_from_json(core::World& world, ecs::Entity c, const json& j) {
  const auto fail = [](std::string text) { return std::unexpected(core::ApplyError::parse_error(std::move(text))); };
  const auto text_it = j.is_object() ? j.find("textEntity") : j.end();
  // A JSON integer may be held as signed or unsigned, so both are taken as long as the value is
  // not negative; -1 and 5.0 are refused.
  const bool integral = text_it != j.end() && (text_it->is_number_unsigned() ||
                                               (text_it->is_number_integer() && text_it->get<std::int64_t>() >= 0));
  if (!integral) return fail("Missing textEntity");
  const auto text = ecs::Entity::from_bits(text_it->get<std::uint64_t>());
  if (!text) return fail("Invalid textEntity");
  LineLabel label;
  label.text_entity = *text;
  if (auto it = j.find("positionT"); it != j.end() && it->is_number()) label.position_t = it->get<float>();
  // Out-of-range fractions are pulled to the nearer end of the path: 1.4 becomes 1.
  label.position_t = std::clamp(label.position_t, 0.0f, 1.0f);
  if (auto it = j.find("offset"); it != j.end() && it->is_number()) label.offset = it->get<float>();
  if (auto it = j.find("horizontal"); it != j.end() && it->is_boolean()) label.horizontal = it->get<bool>();
  if (auto r = world.insert(c, label); !r) return fail("Failed to insert line label: " + r.error().debug_string());
  // The text entity may not be alive at this point. The label is stored regardless, and
  // place_label_text adds the marker and the position on a later call.
  if (world.alive(label.text_entity) && !world.has<core::PreviewParentOnly>(label.text_entity)) {
    (void)world.insert(label.text_entity, core::PreviewParentOnly{});
  }
  // An existing gap keeps its sizes and only follows the new text and fraction. A fresh one starts
  // with the same 10 and 10 as a label made by double-click.
  if (auto* gap = world.get_mut<LineGap>(c)) {
    gap->text_entity = label.text_entity;
    gap->t = label.position_t;
  } else {
    (void)world.insert(c, LineGap{10.0f, 10.0f, label.text_entity, label.position_t, 0.0f});
    mark_connector_geometry_changed(world, c);
  }
  const float angle = label_rotation(world, c, label.position_t, label.horizontal);
  // Looked up again because the gap may have been inserted just above.
  if (auto* gap = world.get_mut<LineGap>(c)) gap->angle = angle;
  const auto point = connector_point_at_fraction(world, c, label.position_t);
  if (auto* t = world.get_mut<core::Transform>(label.text_entity); t && point) {
    t->x = point->first;
    t->y = point->second;
    t->rotation = angle;
    world.tracker().mark_changed<core::Transform>(label.text_entity);
  }
  return {};
}

std::unique_ptr<core::ComponentFactory> make_line_label_factory() { return std::make_unique<LineLabelFactory>(); }

// Both arguments are lists of commands, and the inverse must undo the forward list. The queue is
// created on first use.
void queue_history_pair(core::World& world, json forward, json inverse) {
  world.resources()
      .get_or_insert_with<core::PendingCommands>([] { return core::PendingCommands{}; })
      .items.push_back(json{{"forward", std::move(forward)}, {"inverse", std::move(inverse)}});
}

namespace {

// A "line" property map that drops a key of its old form (a polyline's "points"
// when it turns straight, a line's "ctrl1X" when it turns into a polyline).
bool line_map_loses_a_key(const json& from, const json& to) {
  // Only maps of type "line" qualify, so other components take the plain set. Going from points to
  // startX loses a key; a map that only gains keys does not.
  if (!from.is_object() || !to.is_object() || from.value("type", std::string()) != kLineComponentKey) return false;
  for (const auto& [key, value] : from.items()) {
    if (key != "type" && !to.contains(key)) return true;
  }
  return false;
}

// The document keeps the "line" map field by field, so a changed map only sets
// the fields it has: a dropped key would stay behind, and a stale "points"
// keeps a straightened connector a polyline for every reader. Such a change
// replaces the whole map.
json component_change(std::uint64_t id, const json& from, const json& to) {
  if (line_map_loses_a_key(from, to)) {
    return json::array({{{"type", "remove_component"}, {"entity", id}, {"component_type", kLineComponentKey}},
                        {{"type", "add_component"}, {"entity", id}, {"component", to}}});
  }
  return json::array({{{"type", "set_component"}, {"entity", id}, {"component", to}}});
}

}  // namespace

void queue_set_component_record(core::World& world, ecs::Entity e, const std::optional<json>& old_json,
                                const std::optional<json>& new_json) {
  // A missing side would be an addition or a removal, which a set cannot express, and equal values
  // would queue an entry that does nothing.
  if (!new_json || !old_json || *old_json == *new_json) return;
  const std::uint64_t id = e.to_bits();
  // Each direction is judged on its own, since a key gained going forward is lost coming back. One
  // may replace the whole map while the other is a plain set.
  queue_history_pair(world, component_change(id, *old_json, *new_json), component_change(id, *new_json, *old_json));
}

// Gaps are compared by position, so the same gaps in another order count as different. A missing
// list differs even from an empty one.
bool gaps_differ(const plugin_line_element::LineGapList* current,
                 const std::vector<plugin_line_element::LabelGap>& next) {
  if (!current || current->gaps.size() != next.size()) return true;
  const auto near = [](float ax, float ay, float bx, float by) {
    const float dx = ax - bx, dy = ay - by;
    // Compares squared lengths to avoid a root: about 1e-6 here means a distance of 0.001.
    return dx * dx + dy * dy <= 1.0000001e-6f;
  };
  for (std::size_t i = 0; i < next.size(); ++i) {
    const auto& a = current->gaps[i];
    const auto& b = next[i];
    if (!near(a.center_x, a.center_y, b.center_x, b.center_y) ||
        !near(a.half_width, a.half_height, b.half_width, b.half_height) || std::fabs(a.angle - b.angle) > 0.001f) {
      return true;
    }
  }
  return false;
}

// Moves the label to the place on the current path nearest to the anchor. Without an anchor or a
// geometry the old fraction stays. The text itself is not moved here; that is left to
// place_label_text.
void keep_label_fraction(core::World& world, ecs::Entity c, std::optional<LinePoint> anchor) {
  if (!anchor) return;
  float t;
  if (const auto* path = world.get<PolylineGeometry>(c)) {
    t = project_onto_line(*path, *anchor);
  } else if (const auto* line = world.get<LineGeometry>(c)) {
    t = plugin_line_element::line_nearest_fraction(*line, *anchor);
  } else {
    return;
  }
  // Both copies are written together, because place_label_text prefers the gap's fraction while
  // the JSON is made from the label's.
  if (auto* label = world.get_mut<LineLabel>(c)) label->position_t = t;
  if (auto* gap = world.get_mut<LineGap>(c)) gap->t = t;
}

// Puts the text at its point on the path and turns it to the path's angle, writing only what is
// off by more than a small tolerance.
void place_label_text(core::World& world, ecs::Entity c) {
  const auto* label = world.get<LineLabel>(c);
  if (!label) return;
  // The values are copied out because the insert below may move component storage and leave the
  // label pointer dangling.
  const ecs::Entity text = label->text_entity;
  float t = label->position_t;
  const bool horizontal = label->horizontal;
  if (!world.has<core::PreviewParentOnly>(text)) (void)world.insert(text, core::PreviewParentOnly{});
  // The gap's fraction takes precedence, so the text sits where the line is interrupted for it.
  if (const auto* gap = world.get<LineGap>(c)) t = gap->t;
  const auto point = connector_point_at_fraction(world, c, t);
  if (!point) return;
  const float angle = label_rotation(world, c, t, horizontal);
  auto* tr = world.get_mut<core::Transform>(text);
  if (!tr) return;
  bool changed = false;
  const float dx = tr->x - point->first, dy = tr->y - point->second;
  // The limit applies to the squared distance, so it is about 0.032 in length: an offset of 0.03
  // gives 0.0009 and is left alone, while 0.04 gives 0.0016 and is corrected.
  if (dx * dx + dy * dy > 0.001f) {
    tr->x = point->first;
    tr->y = point->second;
    changed = true;
  }
  if (std::fabs(tr->rotation - angle) > 0.001f) {
    tr->rotation = angle;
    changed = true;
  }
  // A text already in place leaves no change mark, so repeated calls cause no further work.
  if (!changed) return;
  world.tracker().mark_changed<core::Transform>(text);
  // Walks down the Parent links level by level, scanning all Parent components once per level. The
  // seen set keeps an entity from being visited twice, which also ends the walk if the links form
  // a loop.
  std::unordered_set<ecs::Entity> seen{text};
  std::vector<ecs::Entity> frontier{text};
  while (!frontier.empty()) {
    std::vector<ecs::Entity> next;
    world.view<core::Parent>().each([&](ecs::Entity e, const core::Parent& p) {
      if (std::ranges::find(frontier, p.entity) != frontier.end() && seen.insert(e).second) next.push_back(e);
    });
    for (const ecs::Entity d : next) {
      // Descendants are only marked; their own Transform values stay as they are.
      if (world.has<core::Transform>(d)) world.tracker().mark_changed<core::Transform>(d);
    }
    frontier = std::move(next);
  }
}

}  // namespace tarvel::plugin_line
