/*
 * Keeps connector labels in place on their lines and cuts gaps where those labels cross other
 * connectors. line_label_system picks the connectors that changed, repairs the link between
 * connector and text, drops labels whose text is gone, then moves, rotates and sizes the rest and
 * collects their world-space placements. crossing_gaps takes those placements and refreshes the
 * gap lists of the connectors they reach, so placement has to finish first. The placement map in
 * the world's resources carries state between runs: it tells an incremental run where labels used
 * to be, and its absence forces a full run.
 */
#include <algorithm>
#include <cmath>
#include <compare>
#include <unordered_set>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/spatial/spatial_index.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/label_geometry.hpp"
#include "tarvel/plugins/line/path_fractions.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "connector_path.hpp"

namespace tarvel::plugin_line {

namespace {

using nlohmann::json;
using plugin_line_element::LabelGap;
using plugin_line_element::LineElementNoSelection;
using plugin_line_element::LineGap;
using plugin_line_element::LineGapList;
using plugin_line_element::LineGeometry;
using plugin_line_element::PolylineGeometry;
using plugin_text::TextBoxContent;
using EntitySet = std::unordered_set<ecs::Entity>;

// Fitted widths are clamped to this range. A box already at kBoxMax is not widened again, so text
// that still wraps there does not keep asking for layout.
constexpr float kBoxMax = 250.0f;
constexpr float kBoxMin = 20.0f;

// The drag point is first taken into the connector's local space about its box centre, because the
// geometry is stored there. Without a transform, a box or a line geometry there is no preview.
std::optional<float> drag_fraction(const core::World& world, const LabelDrag& drag) {
  const auto* t = world.get<core::Transform>(drag.connector);
  const auto* b = world.get<core::BoundingBox>(drag.connector);
  if (!t || !b) return std::nullopt;
  const LinePoint p = plugin_line_element::world_to_local_about_pivot(drag.world_point, plugin_line_element::bounds_center(*b), *t);
  if (const auto* line = world.get<LineGeometry>(drag.connector)) return plugin_line_element::line_nearest_fraction(*line, p);
  if (const auto* path = world.get<PolylineGeometry>(drag.connector)) return project_onto_line(*path, p);
  return std::nullopt;
}

// Widest line, available room, the fit: shrink to the text when not editing, widen when it wraps.
void fit_box_width(TextBoxContent& content, bool& requested) {
  if (content.needs_layout) return;
  if (!content.layout) {
    // Nothing has been measured yet, so the width is left for a later run that has a layout.
    if (!content.is_editing) content.needs_layout = requested = true;
    return;
  }
  float widest = 0.0f;
  for (const auto& line : content.layout->lines) {
    if (!std::isnan(line.width)) widest = std::fmax(widest, line.width);
  }
  const float available = std::fmax(content.box_width - 2.0f * content.padding, 0.0f);
  // Wrapped text whose widest line fills the box may want more room, so the box opens to the
  // maximum and the next layout shows the width it really needs. With width 100 and padding 4 the
  // room is 92; two lines with a widest of 91.8 pass the 91.5 limit and the box becomes 250.
  if (widest >= available - 0.5f && content.layout->lines.size() >= 2 && content.box_width < kBoxMax) {
    content.box_width = kBoxMax;
    content.needs_layout = requested = true;
  } else if (!content.is_editing) {
    // The extra 6 keeps the result clear of the widening test above: a widest line of 140 with
    // padding 4 gives 154, which leaves 146 of room, and 140 stays under 145.5. Without it, text
    // of several lines would swing between shrinking and widening.
    const float target = std::fmin(kBoxMax, std::fmax(kBoxMin, widest + 2.0f * content.padding + 6.0f));
    if (std::fabs(content.box_width - target) > 0.5f) {
      content.box_width = target;
      content.needs_layout = requested = true;
    }
  }
}

// Compares the five floats in turn. std::strong_order also ranks NaN and the two zeros, so the
// sort keeps a valid order where a plain less-than on NaN would break it.
bool label_gap_less(const LabelGap& a, const LabelGap& b) {
  const float fa[] = {a.center_x, a.center_y, a.half_width, a.half_height, a.angle};
  const float fb[] = {b.center_x, b.center_y, b.half_width, b.half_height, b.angle};
  for (int i = 0; i < 5; ++i) {
    const auto order = std::strong_order(fa[i], fb[i]);
    if (order != 0) return order < 0;
  }
  return false;
}

// The rotated label's bounds grown by 2 on each side: half sizes 10 and 5 at angle 0 around the
// origin give -12, -7 to 12, 7.
core::Rect label_query_rect(const LabelPlacement& r) {
  core::Rect q = rotated_rect_aabb({r.center_x, r.center_y}, {r.half_width, r.half_height}, r.angle);
  return {q.min_x - 2, q.min_y - 2, q.max_x + 2, q.max_y + 2};
}

bool is_candidate(const core::World& world, ecs::Entity e) {
  return (world.has<LineGeometry>(e) || world.has<PolylineGeometry>(e)) && !world.has<LineElementNoSelection>(e) &&
         !world.has<plugin_shape_element::Geometry>(e);
}

// The connectors with their grown envelopes. An incremental run asks about
// a few labels and scans the list; a full run asks about every label and
// builds the index first.
struct CrossingPass {
  core::World& world;
  std::vector<ecs::Entity> candidates;
  std::vector<std::pair<ecs::Entity, core::Rect>> envelopes;
  std::optional<core::SpatialIndex> index;

  // Envelopes are computed once here, from the boxes and transforms of that moment. A connector
  // lacking either is still a candidate but gets no envelope, so query cannot return it.
  CrossingPass(core::World& w, bool indexed) : world(w) {
    const auto add = [&](ecs::Entity e) {
      if (!is_candidate(world, e)) return;
      candidates.push_back(e);
      const auto* b = world.get<core::BoundingBox>(e);
      const auto* t = world.get<core::Transform>(e);
      if (!b || !t) return;
      core::Rect r = core::transformed_rect_bounds({b->min_x, b->min_y, b->max_x, b->max_y}, t->x, t->y, t->scale_x,
                                                   t->scale_y, t->rotation);
      envelopes.emplace_back(e, core::Rect{r.min_x - 2, r.min_y - 2, r.max_x + 2, r.max_y + 2});
    };
    world.view<LineGeometry>().each([&](ecs::Entity e, const LineGeometry&) { add(e); });
    world.view<PolylineGeometry>().each([&](ecs::Entity e, const PolylineGeometry&) {
      if (!world.has<LineGeometry>(e)) add(e);
    });
    if (indexed) {
      index = core::spatial_index_new();
      core::spatial_rebuild(*index, envelopes);
    }
  }

  // Envelopes touching the rectangle, edges included.
  std::vector<ecs::Entity> query(const core::Rect& r) const {
    if (index) return core::spatial_query_rect(*index, {r.min_x, r.min_y}, {r.max_x, r.max_y});
    std::vector<ecs::Entity> out;
    for (const auto& [e, env] : envelopes) {
      if (env.min_x <= r.max_x && r.min_x <= env.max_x && env.min_y <= r.max_y && r.min_y <= env.max_y) out.push_back(e);
    }
    return out;
  }

  // Collects the gaps the given labels cut into e. The envelope is worked out from the world
  // again, since e may be a changed entity that is no candidate and has no entry in envelopes.
  std::vector<LabelGap> gaps_of(ecs::Entity e, const std::vector<LabelPlacement>& placements) const {
    std::vector<LabelGap> out;
    const auto* b = world.get<core::BoundingBox>(e);
    const auto* t = world.get<core::Transform>(e);
    std::optional<core::Rect> env;
    if (b && t) {
      env = core::transformed_rect_bounds({b->min_x, b->min_y, b->max_x, b->max_y}, t->x, t->y, t->scale_x, t->scale_y,
                                          t->rotation);
    }
    for (const auto& r : placements) {
      // A connector's own label is covered by its LineGap and must not be cut a second time
      // through the list.
      if (r.connector == e) continue;
      const core::Rect q = label_query_rect(r);
      // The exact path test only where the grown envelope reaches the label.
      if (env && (env->min_x - 2 > q.max_x || q.min_x > env->max_x + 2 || env->min_y - 2 > q.max_y ||
                  q.min_y > env->max_y + 2)) {
        continue;
      }
      if (!connector_hits_rect(world, e, q)) continue;
      out.push_back({r.center_x, r.center_y, std::fmax(r.half_width + 1, 0.5f), std::fmax(r.half_height + 1, 0.5f),
                     r.angle});
    }
    // Placements arrive in entry order or in map order. Sorting gives equal sets the same list, so
    // update sees no change where there is none.
    std::ranges::stable_sort(out, label_gap_less);
    return out;
  }

  bool remove_list(ecs::Entity e) {
    if (!world.has<LineGapList>(e)) return false;
    (void)world.remove<LineGapList>(e);
    return true;
  }
  bool clean_textless_gap(ecs::Entity e) {
    const auto* gap = world.get<LineGap>(e);
    if (!gap || gap->text_entity) return false;
    (void)world.remove<LineGap>(e);
    return true;
  }
  // Brings the stored list in line with the computed gaps and marks the connector only on a real
  // difference, so an unchanged one causes no further work. An empty result removes the component
  // instead of storing an empty list.
  void update(ecs::Entity e, std::vector<LabelGap> gaps) {
    if (gaps.empty()) {
      if (remove_list(e)) mark_connector_geometry_changed(world, e);
      return;
    }
    if (!gaps_differ(world.get<LineGapList>(e), gaps)) return;
    (void)world.insert(e, LineGapList{std::move(gaps)});
    mark_connector_geometry_changed(world, e);
  }
};

// Rewrites the gap lists and returns the placement map to store. A full run builds on the new
// placements alone; an incremental run patches the previous map and revisits the changed
// connectors and those near a changed label's old or new position.
LabelPlacementMap crossing_gaps(core::World& world, bool full, const EntitySet& dirty, const LabelPlacementMap& previous,
                                const std::vector<LabelPlacement>& placed, const LabelPlacementMap& placed_map,
                                const std::vector<ecs::Entity>& orphans) {
  if (full) {
    if (placed.empty()) {
      // Entities are collected first because removing the component inside the view would alter
      // the storage being walked.
      std::vector<ecs::Entity> listed;
      world.view<LineGapList>().each([&](ecs::Entity e, const LineGapList&) { listed.push_back(e); });
      for (const ecs::Entity e : listed) {
        (void)world.remove<LineGapList>(e);
        mark_connector_geometry_changed(world, e);
      }
      return placed_map;
    }
    CrossingPass pass(world, true);
    std::vector<ecs::Entity> listed;
    world.view<LineGapList>().each([&](ecs::Entity e, const LineGapList&) { listed.push_back(e); });
    for (const ecs::Entity e : listed) {
      if (!is_candidate(world, e) && pass.remove_list(e)) mark_connector_geometry_changed(world, e);
    }
    for (const ecs::Entity e : pass.candidates) {
      if (pass.clean_textless_gap(e)) mark_connector_geometry_changed(world, e);
    }
    // The query is a broad test on envelopes. gaps_of settles which connectors are truly hit and
    // may still return nothing, in which case update removes the list.
    EntitySet crossed;
    for (const auto& r : placed) {
      for (const ecs::Entity e : pass.query(label_query_rect(r))) {
        if (e != r.connector) crossed.insert(e);
      }
    }
    for (const ecs::Entity e : pass.candidates) {
      if (crossed.contains(e)) {
        pass.update(e, pass.gaps_of(e, placed));
      } else if (pass.remove_list(e)) {
        mark_connector_geometry_changed(world, e);
      }
    }
    return placed_map;
  }
  LabelPlacementMap merged = previous;
  // Old entries of changed connectors go first, so a label that could not be placed this time does
  // not linger at its former position.
  for (const ecs::Entity e : dirty) merged.placements.erase(e);
  for (const ecs::Entity e : orphans) merged.placements.erase(e);
  for (const auto& [c, r] : placed_map.placements) merged.placements[c] = r;
  CrossingPass pass(world, dirty.size() > 8);
  EntitySet affected = dirty;
  for (const ecs::Entity d : dirty) {
    // The old rectangle finds connectors that must lose a gap, the new one those that must gain
    // one. Asking about the new one alone would leave holes where the label used to be.
    if (auto it = previous.placements.find(d); it != previous.placements.end()) {
      for (const ecs::Entity e : pass.query(label_query_rect(it->second))) affected.insert(e);
    }
    if (auto it = placed_map.placements.find(d); it != placed_map.placements.end()) {
      for (const ecs::Entity e : pass.query(label_query_rect(it->second))) affected.insert(e);
    }
  }
  std::vector<LabelPlacement> list;
  for (const auto& [c, r] : merged.placements) list.push_back(r);
  for (const ecs::Entity e : affected) {
    if (!world.alive(e)) continue;
    // The list is replaced as a whole, so it is computed against the full merged map and not just
    // the changed labels.
    std::vector<LabelGap> gaps = merged.placements.empty() ? std::vector<LabelGap>{} : pass.gaps_of(e, list);
    if (gaps.empty()) {
      const bool removed = pass.remove_list(e);
      const bool cleaned = pass.clean_textless_gap(e);
      if (removed || cleaned) mark_connector_geometry_changed(world, e);
    } else {
      pass.update(e, std::move(gaps));
    }
  }
  return merged;
}

struct Entry {
  ecs::Entity connector;
  ecs::Entity text;
  float t;
};

}  // namespace

// The transform of kept_text is left alone, though its size and gap are still updated. A drag
// previews the label at the nearest fraction without writing that fraction to the label or to
// history.
void line_label_system(core::World& world, std::optional<ecs::Entity> kept_text, std::optional<LabelDrag> drag) {
  std::optional<float> preview_t;
  if (drag) preview_t = drag_fraction(world, *drag);
  const auto& tracker = world.tracker();
  const auto* stored = world.resources().get<LabelPlacementMap>();
  // A despawned text cannot be found through the changed entities, since dead ones are skipped
  // below. A despawn therefore needs the full scan to discover labels that lost their text.
  const bool full = tracker.everything_changed || !tracker.despawned.empty() || !stored;
  EntitySet dirty;
  if (!full) {
    const core::ComponentTypeId types[] = {
        ecs::component_id<LineGeometry>(), ecs::component_id<PolylineGeometry>(), ecs::component_id<LineLabel>(),
        ecs::component_id<LineGap>(),      ecs::component_id<TextBoxContent>(),   ecs::component_id<core::Transform>(),
        ecs::component_id<core::BoundingBox>(), ecs::component_id<core::Parent>()};
    for (const ecs::Entity e : tracker.changed_entities_for_types(types)) {
      if (!world.alive(e)) continue;
      if (world.has<LineGeometry>(e) || world.has<PolylineGeometry>(e) || world.has<LineLabel>(e) ||
          world.has<LineGap>(e)) {
        dirty.insert(e);
      } else if (const auto* p = world.get<core::Parent>(e);
                 p && (world.has<LineLabel>(p->entity) || world.has<LineGap>(p->entity))) {
        // A changed child, such as the label's text, counts as a change of its connector because
        // its size decides the gap.
        dirty.insert(p->entity);
      }
    }
    // A drag need not change a component, so its connector is added by hand.
    if (drag && preview_t) dirty.insert(drag->connector);
    if (dirty.empty()) return;
  }
  const LabelPlacementMap previous = stored ? *stored : LabelPlacementMap{};

  std::vector<Entry> entries;
  world.view<LineLabel>().each([&](ecs::Entity c, const LineLabel& label) {
    if (full || dirty.contains(c)) entries.push_back({c, label.text_entity, label.position_t});
  });

  std::vector<json> parent_pairs, orphan_pairs, sync_pairs;
  std::vector<ecs::Entity> orphans;
  std::vector<Entry> kept;
  for (Entry entry : entries) {
    if (!world.alive(entry.text)) {
      orphans.push_back(entry.connector);
      continue;
    }
    // The fraction in an existing LineGap wins over the label's, which is brought up to date
    // further down. A missing gap is created from the label, with half sizes of 10 that stand
    // until the text has been measured.
    if (auto* gap = world.get_mut<LineGap>(entry.connector)) {
      entry.t = gap->t;
    } else {
      (void)world.insert(entry.connector, LineGap{10.0f, 10.0f, entry.text, entry.t, 0.0f});
      mark_connector_geometry_changed(world, entry.connector);
    }
    const auto* parent = world.get<core::Parent>(entry.text);
    if (!parent || parent->entity != entry.connector) {
      // The old parent is read out before the component is removed, because the pointer does not
      // outlive it and the undo record needs the value.
      const bool had_parent = parent != nullptr;
      const std::uint64_t old_bits = had_parent ? parent->entity.to_bits() : 0;
      (void)world.remove<core::Parent>(entry.text);
      (void)world.insert(entry.text, core::Parent{entry.connector});
      const std::uint64_t T = entry.text.to_bits();
      json inverse = had_parent ? json::array({{{"type", "set_component"}, {"entity", T},
                                                {"component", {{"type", "parent"}, {"entity", old_bits}}}}})
                         : json::array({{{"type", "remove_component"}, {"entity", T}, {"component_type", "parent"}}});
      parent_pairs.push_back(
          {{"forward", json::array({{{"type", "set_component"}, {"entity", T},
                                     {"component", {{"type", "parent"}, {"entity", entry.connector.to_bits()}}}}})},
           {"inverse", std::move(inverse)}});
    }
    kept.push_back(entry);
  }
  for (const ecs::Entity c : orphans) {
    // The label goes with its text; undoing the text's removal brings it back with it.
    const auto label = line_label_to_json(world, c);
    const bool removed = world.remove<LineLabel>(c).has_value();
    (void)world.remove<LineGap>(c);
    if (!removed) continue;
    mark_connector_geometry_changed(world, c);
    const std::uint64_t C = c.to_bits();
    orphan_pairs.push_back(
        {{"forward", json::array({{{"type", "remove_component"}, {"entity", C}, {"component_type", kLineLabelKey}}})},
         {"inverse", label ? json::array({{{"type", "add_component"}, {"entity", C}, {"component", *label}}})
                           : json::array()}});
  }

  std::vector<LabelPlacement> placed;
  LabelPlacementMap placed_map;
  for (const Entry& entry : kept) {
    const ecs::Entity c = entry.connector;
    // Differences up to 0.0001 are ignored. Above that the label takes over the gap's fraction,
    // and a history pair is made if its serialised form really changed.
    if (auto* label = world.get_mut<LineLabel>(c); label && std::fabs(label->position_t - entry.t) > 0.0001f) {
      const auto before = line_label_to_json(world, c);
      world.get_mut<LineLabel>(c)->position_t = entry.t;
      const auto after = line_label_to_json(world, c);
      if (before && after && *before != *after) {
        const std::uint64_t C = c.to_bits();
        sync_pairs.push_back({{"forward", json::array({{{"type", "set_component"}, {"entity", C}, {"component", *after}}})},
                              {"inverse", json::array({{{"type", "set_component"}, {"entity", C}, {"component", *before}}})}});
      }
    }
    const float f = drag && preview_t && drag->connector == c ? *preview_t : entry.t;
    const auto point = connector_point_at_fraction(world, c, f);
    const auto* label = world.get<LineLabel>(c);
    const float angle = label ? label_rotation(world, c, f, label->horizontal) : 0.0f;
    if (point && kept_text != entry.text) {
      if (auto* tr = world.get_mut<core::Transform>(entry.text)) {
        bool moved = false;
        const float dx = tr->x - point->first, dy = tr->y - point->second;
        // The point is in the connector's local space and goes straight to the text, which is its
        // child. Moves of up to about 0.03 units (0.001 squared) are ignored, so rounding does not
        // mark the transform changed run after run.
        if (dx * dx + dy * dy > 0.001f) {
          tr->x = point->first;
          tr->y = point->second;
          moved = true;
        }
        if (std::fabs(tr->rotation - angle) > 0.001f) {
          tr->rotation = angle;
          moved = true;
        }
        if (moved) world.tracker().mark_changed<core::Transform>(entry.text);
      }
    }
    float width = 0.0f;
    if (auto* content = world.get_mut<TextBoxContent>(entry.text)) {
      bool requested = false;
      fit_box_width(*content, requested);
      // The width may just have been refitted while the height below still comes from the existing
      // box. Marking the content as changed brings the connector back once a new layout is due.
      width = content->box_width;
      if (requested) world.tracker().mark_changed<TextBoxContent>(entry.text);
    }
    const auto* text_box = world.get<core::BoundingBox>(entry.text);
    if (!text_box) continue;
    const float height = text_box->max_y - text_box->min_y;
    // The negated form also rejects NaN. Such a label gets no placement and cuts no gap into other
    // connectors.
    if (!(width > 0.0f && height > 0.0f)) continue;
    // Half sizes with a margin of 2: a box of 100 by 20 gives 52 and 12.
    const float hw = width * 0.5f + 2.0f, hh = height * 0.5f + 2.0f;
    if (auto* gap = world.get_mut<LineGap>(c)) {
      bool changed = false;
      if (gap->half_width != hw || gap->half_height != hh) {
        gap->half_width = hw;
        gap->half_height = hh;
        changed = true;
      }
      if (std::fabs(gap->angle - angle) > 0.001f) {
        gap->angle = angle;
        changed = true;
      }
      if (changed) world.tracker().mark_changed<LineGap>(c);
    }
    const auto* ct = world.get<core::Transform>(c);
    const auto* cb = world.get<core::BoundingBox>(c);
    if (!point || !ct || !cb) continue;
    // Crossings are tested in world space, so the local point goes through the connector's
    // transform about its box centre.
    const LinePoint centre = plugin_line_element::transform_point_about_pivot(*point, plugin_line_element::bounds_center(*cb), *ct);
    const LabelPlacement r{c, centre.first, centre.second, hw, hh, angle};
    placed.push_back(r);
    placed_map.placements[c] = r;
  }

  // Queued in the order the changes were made: parent links, removed labels, then fractions.
  for (auto* list : {&parent_pairs, &orphan_pairs, &sync_pairs}) {
    for (json& pair : *list) queue_history_pair(world, std::move(pair["forward"]), std::move(pair["inverse"]));
  }
  LabelPlacementMap next = crossing_gaps(world, full, dirty, previous, placed, placed_map, orphans);
  world.resources().insert(std::move(next));
}

}  // namespace tarvel::plugin_line
