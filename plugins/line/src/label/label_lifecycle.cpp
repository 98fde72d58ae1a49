/*
 * Creates a connector's text label from a double-click and takes it away again when its text is
 * blank. Creation has two steps: click markers become pending labels with a place on the path, and
 * these become a text entity plus LineLabel and LineGap on the connector. Removal starts from the
 * list of ended edits; a label still being edited waits in DeferredLabelChecks until a
 * check_empty_labels call finds it idle. Each direction changes the world directly and queues
 * history commands that describe the same change and its reverse.
 */
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/ended_edit_list.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/element_answers.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/path_fractions.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/factory.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "connector_path.hpp"

namespace tarvel::plugin_line {

namespace {

using nlohmann::json;
using plugin_line_element::LineDoubleClickMarker;
using plugin_line_element::LineGap;
using plugin_line_element::LineGeometry;
using plugin_line_element::PolylineGeometry;
using plugin_text::TextBoxContent;

// The starting bounding box in pending_to_labels spans -125 to 125, which is this width; change
// them together.
constexpr float kLabelBoxWidth = 250.0f;

TextBoxContent label_content() {
  TextBoxContent content = plugin_text::text_box_content_new(kLabelBoxWidth);
  content.font_id = "roboto";
  content.base_font_size = 18.0f;
  content.authored_base_font_size = 18.0f;
  content.padding = 4.0f;
  content.color = plugin_text::Colour{0.0f, 0.0f, 0.0f, 1.0f};
  content.alignment = plugin_text::TextAlign::Center;
  content.vertical_align = plugin_text::VerticalAlign::Center;
  // A new label is blank, and this flag is what protects it: remove_empty_line_label defers while
  // the text is being edited instead of deleting it.
  content.is_editing = true;
  content.centered = true;
  return content;
}

// Markers to pending labels: the click's nearest point on the path.
void markers_to_pending(core::World& world) {
  // Collected first, because the loop below removes the very markers the view walks over.
  std::vector<std::pair<ecs::Entity, LinePoint>> marked;
  world.view<LineDoubleClickMarker>().each(
      [&](ecs::Entity e, const LineDoubleClickMarker& m) { marked.emplace_back(e, LinePoint{m.x, m.y}); });
  for (const auto& [e, point] : marked) {
    (void)world.remove<LineDoubleClickMarker>(e);
    world.tracker().mark_changed<LineDoubleClickMarker>(e);
    // A connector has at most one label. The marker is used up all the same, so a double-click on
    // a labelled connector does nothing more.
    if (world.has<LineLabel>(e)) continue;
    const core::Transform t = world.get<core::Transform>(e) ? *world.get<core::Transform>(e) : core::Transform{};
    LinePoint centre{0.0f, 0.0f};
    // The middle of the box is the pivot for the transform: (0, 0) to (100, 40) gives (50, 20).
    // Without a box the origin serves.
    if (const auto* b = world.get<core::BoundingBox>(e)) centre = {(b->min_x + b->max_x) / 2, (b->min_y + b->max_y) / 2};
    PendingLineLabel pending;
    if (const auto* line = world.get<LineGeometry>(e)) {
      // The click is reduced to a fraction and the point is computed back from it, so the label
      // sits on the path and not where the pointer was.
      pending.position_t = plugin_line_element::line_nearest_fraction(*line, point);
      pending.local_point = plugin_line_element::line_point_at_fraction(*line, pending.position_t);
      pending.color = line->color;
    } else if (const auto* path = world.get<PolylineGeometry>(e)) {
      pending.position_t = project_onto_line(*path, point);
      pending.local_point = plugin_line_element::polyline_geometry_point_at_fraction(*path, pending.position_t);
      pending.color = path->color;
    } else {
      continue;
    }
    // local_point stays in the connector's own space, which the child text's Transform uses; only
    // this copy goes through the connector's transform.
    pending.world_point = plugin_line_element::transform_point_about_pivot(pending.local_point, centre, t);
    (void)world.insert(e, pending);
  }
}

// Turns each pending entry into a finished label and returns the connector and text pairs.
std::vector<CreatedLabel> pending_to_labels(core::World& world) {
  std::vector<CreatedLabel> created;
  // Copied out for the same reason as the markers: the loop removes the component being viewed.
  std::vector<std::pair<ecs::Entity, PendingLineLabel>> pending;
  world.view<PendingLineLabel>().each([&](ecs::Entity e, const PendingLineLabel& p) { pending.emplace_back(e, p); });
  for (const auto& [c, p] : pending) {
    (void)world.remove<PendingLineLabel>(c);
    world.tracker().mark_changed<PendingLineLabel>(c);
    const ecs::Entity text = world.spawn_empty_entity();
    (void)world.insert(text, label_content());
    (void)world.insert(text, core::Transform{p.local_point.first, p.local_point.second, 1, 1, 0, 0});
    (void)world.insert(text, core::BoundingBox{-125.0f, -17.5f, 125.0f, 17.5f});
    (void)world.insert(text, plugin_text::TextBoxLinks{});
    (void)world.insert(text, core::Parent{c});
    (void)world.insert(text, core::PreviewParentOnly{});
    (void)world.insert(text, core::ZIndex{1, core::kNormalLayer});
    (void)world.insert(c, LineLabel{text, std::clamp(p.position_t, 0.0f, 1.0f), 0.0f, true});
    (void)world.insert(c, LineGap{10.0f, 10.0f, text, p.position_t, 0.0f});
    world.tracker().mark_changed<TextBoxContent>(text);
    mark_connector_geometry_changed(world, c);
    (void)world.insert(c, core::InteractiveChanged{true});
    // Recorded before the JSON is checked, so the caller also learns of a label that gets no
    // history entry.
    created.push_back({c, text});
    // Read back after the inserts, so the history holds the state the label really has.
    const auto label = line_label_to_json(world, c);
    const auto text_json = plugin_text::text_entity_to_json(world, text);
    if (!label || !text_json) continue;
    const std::uint64_t C = c.to_bits(), T = text.to_bits();
    // Order matters in both lists. The text is spawned before the label that refers to it, and on
    // the way back the label goes before its text, so no command leaves a label pointing at a
    // missing entity.
    queue_history_pair(world,
                       json::array({{{"type", "spawn"}, {"entity", T},
                                     {"components", json::array({*text_json, {{"type", "parent"}, {"entity", C}}})}},
                                    {{"type", "add_component"}, {"entity", C}, {"component", *label}}}),
                       json::array({{{"type", "remove_component"}, {"entity", C}, {"component_type", kLineLabelKey}},
                                    {{"type", "despawn"}, {"entity", T}}}));
  }
  return created;
}

// An empty string counts as blank, since the loop finds nothing to object to.
bool blank(const std::string& text) {
  // Unicode white space: ASCII blanks, NBSP and the general-punctuation spaces.
  std::size_t i = 0;
  while (i < text.size()) {
    // The cast is needed twice: a negative char would pass the test below as ASCII, and
    // std::isspace is undefined for negative values other than EOF.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!std::isspace(c)) return false;
      ++i;
      continue;
    }
    const std::string_view rest(text.data() + i, text.size() - i);
    // These are matched as whole UTF-8 sequences and skipped by their full length, two bytes for
    // U+00A0 and three for U+2003, so the index stays at the start of a character.
    static constexpr std::string_view kSpaces[] = {"\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                                   "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009",
                                                   "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
                                                   "\u0085"};
    bool matched = false;
    for (std::string_view s : kSpaces) {
      if (rest.starts_with(s)) {
        i += s.size();
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

bool editing(const TextBoxContent& content) { return content.is_editing || content.js_editing; }

}  // namespace

// Markers go first, so a double-click gets its label within the same call.
std::vector<CreatedLabel> create_line_labels(core::World& world) {
  markers_to_pending(world);
  return pending_to_labels(world);
}

// Takes either the connector or its text entity, and ignores an entity that is neither. A text
// entity without TextBoxContent is treated as blank, so the label that points to it is removed
// too.
void remove_empty_line_label(core::World& world, ecs::Entity e) {
  std::optional<ecs::Entity> connector;
  if (world.has<LineLabel>(e)) {
    connector = e;
  } else if (const auto* p = world.get<core::Parent>(e); p && world.has<LineLabel>(p->entity)) {
    connector = p->entity;
  }
  if (!connector) return;
  const ecs::Entity c = *connector;
  const ecs::Entity text = world.get<LineLabel>(c)->text_entity;
  if (const auto* content = world.get<TextBoxContent>(text)) {
    if (editing(*content)) {
      // Stored by connector, in a set, so repeated checks of one label leave a single entry.
      world.resources().get_or_insert_with<DeferredLabelChecks>([] { return DeferredLabelChecks{}; }).connectors.insert(c);
      return;
    }
    if (!blank(plugin_text::blocks_to_plain_text(content->blocks))) return;
  }
  // Both must be read before the removals below, after which there is nothing left to describe for
  // the inverse.
  const auto label = line_label_to_json(world, c);
  const auto text_json = plugin_text::text_entity_to_json(world, text);
  const std::uint64_t C = c.to_bits(), T = text.to_bits();
  // Spawns the text before adding the label back; a half that could not be serialised is left out.
  json inverse = json::array();
  if (text_json) {
    inverse.push_back({{"type", "spawn"}, {"entity", T},
                       {"components", json::array({*text_json, {{"type", "parent"}, {"entity", C}}})}});
  }
  if (label) inverse.push_back({{"type", "add_component"}, {"entity", C}, {"component", *label}});
  queue_history_pair(world,
                     json::array({{{"type", "remove_component"}, {"entity", C}, {"component_type", kLineLabelKey}},
                                  {{"type", "despawn"}, {"entity", T}}}),
                     std::move(inverse));
  (void)world.remove<LineLabel>(c);
  (void)world.remove<LineGap>(c);
  // The text may already be gone, in which case only the connector's side needs tidying.
  if (world.alive(text)) {
    for (const ecs::Entity child : world.children_of(text)) (void)world.world_despawn(child);
    (void)world.world_despawn(text);
  }
  mark_connector_geometry_changed(world, c);
}

// Handles the ended edits first, then the deferred labels. A label deferred by the first pass is
// therefore looked at again by the second in the same call.
void check_empty_labels(core::World& world) {
  if (auto* ended = world.resources().get<core::EndedEditList>(); ended && !ended->entities.empty()) {
    // Emptying the shared list before the loop means each entry is handled once, and anything
    // added meanwhile waits for the next call.
    const std::vector<ecs::Entity> finished = std::exchange(ended->entities, {});
    for (const ecs::Entity e : finished) remove_empty_line_label(world, e);
  }
  auto* deferred = world.resources().get<DeferredLabelChecks>();
  if (!deferred || deferred->connectors.empty()) return;
  // The loop may put connectors back into the shared set, which must not happen to the set being
  // iterated.
  const std::unordered_set<ecs::Entity> waiting = std::exchange(deferred->connectors, {});
  for (const ecs::Entity c : waiting) {
    const auto* label = world.get<LineLabel>(c);
    // The label was removed while it waited, so the entry is dropped.
    if (!label) continue;
    const auto* content = world.get<TextBoxContent>(label->text_entity);
    if (content && editing(*content)) {
      // Fetched anew rather than through the earlier pointer, because a removal in this loop can
      // add a PendingCommands resource.
      world.resources().get<DeferredLabelChecks>()->connectors.insert(c);
      continue;
    }
    remove_empty_line_label(world, c);
  }
}

}  // namespace tarvel::plugin_line
