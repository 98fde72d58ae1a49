// Aligning and distributing the unlocked selected elements by their world bounds.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "selection_commit.hpp"
#include "selection_ops.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/distribute.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/setup.hpp"

namespace tarvel::desktop {
namespace {

enum class AlignMode : std::uint8_t { Left, CenterH, Right, Top, CenterV, Bottom, DistributeH, DistributeV };

// The match is exact, including case. An unknown name gives nullopt, on which align_selection does
// nothing.
std::optional<AlignMode> align_mode(std::string_view name) {
  constexpr std::pair<std::string_view, AlignMode> kModes[] = {
      {"left", AlignMode::Left},         {"center-h", AlignMode::CenterH},         {"right", AlignMode::Right},
      {"top", AlignMode::Top},           {"center-v", AlignMode::CenterV},         {"bottom", AlignMode::Bottom},
      {"distribute-h", AlignMode::DistributeH}, {"distribute-v", AlignMode::DistributeV}};
  for (const auto& [text, mode] : kModes)
    if (text == name) return mode;
  return std::nullopt;
}

// Equal gaps along one axis, in the order of the items' low edges: the first starts at the
// union's low edge and the last ends at its high edge, also when the gap is negative.
void distribute_by_low_edge(std::vector<core::EntityOffset>& out, std::vector<core::BoundedEntity> items,
                            const core::Rect& span, bool horizontal) {
  const auto lo = [horizontal](const core::BoundedEntity& i) { return horizontal ? i.bounds.min_x : i.bounds.min_y; };
  const auto hi = [horizontal](const core::BoundedEntity& i) { return horizontal ? i.bounds.max_x : i.bounds.max_y; };
  // Items with the same low edge keep the order they came in. The list is sorted in a copy taken
  // by value, so the caller's order stays.
  std::ranges::stable_sort(items, {}, lo);
  float extents = 0.0f;
  for (const auto& item : items) extents += hi(item) - lo(item);
  const float span_min = horizontal ? span.min_x : span.min_y;
  const float span_max = horizontal ? span.max_x : span.max_y;
  // Widths 10, 20 and 30 in a span from 0 to 100 leave 40 for two gaps, so the gap is 20 and the
  // items start at 0, 30 and 70. The division needs at least two items.
  const float gap = (span_max - span_min - extents) / static_cast<float>(items.size() - 1);
  float cursor = span_min;
  for (const auto& item : items) {
    const float move = cursor - lo(item);
    core::push_offset_if_significant(out, item.entity, horizontal ? move : 0.0f, horizontal ? 0.0f : move);
    // Advances by the item's own size whether or not its offset was kept, so the places of later
    // items do not depend on it.
    cursor += hi(item) - lo(item) + gap;
  }
}

std::vector<core::EntityOffset> alignment_moves(AlignMode mode, const std::vector<core::BoundedEntity>& items) {
  // Needs at least one item, which the count check in align_selection ensures. Every mode measures
  // against this union of all bounds.
  core::Rect u = items.front().bounds;
  for (const auto& item : items) u = core::rect_union(u, item.bounds);
  std::vector<core::EntityOffset> moves;
  if (mode == AlignMode::DistributeH || mode == AlignMode::DistributeV) {
    distribute_by_low_edge(moves, items, u, mode == AlignMode::DistributeH);
    return moves;
  }
  for (const auto& [entity, b] : items) {
    float dx = 0.0f, dy = 0.0f;
    switch (mode) {
      case AlignMode::Left: dx = u.min_x - b.min_x; break;
      // With a union from 0 to 100 and an item from 10 to 30, the centres are 50 and 20: the item
      // moves by 30 and ends up from 40 to 60.
      case AlignMode::CenterH: dx = (u.min_x + u.max_x) * 0.5f - (b.min_x + b.max_x) * 0.5f; break;
      case AlignMode::Right: dx = u.max_x - b.max_x; break;
      case AlignMode::Top: dy = u.min_y - b.min_y; break;
      case AlignMode::CenterV: dy = (u.min_y + u.max_y) * 0.5f - (b.min_y + b.max_y) * 0.5f; break;
      case AlignMode::Bottom: dy = u.max_y - b.max_y; break;
      // The two distribute modes have already returned above.
      default: break;
    }
    core::push_offset_if_significant(moves, entity, dx, dy);
  }
  return moves;
}

// The element's components besides its transform, so that the ones carrying its position
// follow the move into the document.
void move_element(renderer::CanvasHost& host, const core::ComponentRegistry& registry, const core::EntityOffset& move,
                  SelectionCommit& commit) {
  const core::Entity e = move.entity;
  std::vector<std::pair<std::string_view, nlohmann::json>> recorded;
  // Read before the transform changes, since these values are the "before" side of the commit and
  // could not be read back after the move.
  for (std::string_view key : core::element_component_keys(host.behaviors(), host.world, e, 0)) {
    if (key == "transform") continue;  // written below from the transform itself
    if (auto json = core::component_json_by_key(registry, host.world, e, key)) recorded.emplace_back(key, std::move(*json));
  }
  if (core::Transform* t = host.world.get_mut<core::Transform>(e)) {
    // Taken before the two additions, so that undo gets the old position.
    nlohmann::json old = renderer::transform_to_component_json(*t);
    t->x += move.dx;
    t->y += move.dy;
    host.world.tracker().mark_changed<core::Transform>(e);
    // Only the position moved.
    commit.push_member_change(&registry, e.to_bits(), "position", std::move(old), renderer::transform_to_component_json(*t));
  }
  // Runs after the transform has moved, so what is read from the world now reflects the new
  // position.
  for (auto& [key, before] : recorded) {
    // The factory may tell the component after the move from the one before it, in which
    // only "position" can differ.
    const core::ComponentFactory* factory = registry.lookup(key);
    // Without a factory, or when it gives no answer, the component is read again and compared as a
    // whole further down.
    std::optional<nlohmann::json> after =
        factory ? factory->element_json_after(host.world, e, before, core::ElementChange::position) : std::nullopt;
    if (after) {
      // Nothing but the position can differ.
      const auto was = before.find("position");
      const auto now = after->find("position");
      // Nothing to write when both sides lack "position" or both hold the same value. If only one
      // side has it, that is a change.
      if ((was == before.end()) == (now == after->end()) && (was == before.end() || *was == *now)) continue;
      commit.push_member_change(&registry, e.to_bits(), "position", std::move(before), std::move(*after));
      continue;
    }
    after = core::component_json_by_key(registry, host.world, e, key);
    // A component that can no longer be read, or that did not change with the move, adds nothing
    // to the commit.
    if (!after || *after == before) continue;
    commit.push_component_change(&registry, e.to_bits(), std::move(before), std::move(*after));
  }
}

}  // namespace

void align_selection(renderer::CanvasHost& host, std::string_view name) {
  const auto mode = align_mode(name);
  if (!mode || !host.component_registry) return;
  const std::vector<core::Entity> selection = renderer::selected_entities(host);
  const std::vector<core::BoundedEntity> items = core::collect_entities_with_bounds(host.world, selection);
  const bool distributing = *mode == AlignMode::DistributeH || *mode == AlignMode::DistributeV;
  // A single item already fills its own union, so aligning needs two. Distributing needs three,
  // because two items have only one gap and nothing to even out.
  if (items.size() < (distributing ? 3u : 2u)) return;
  const std::vector<core::EntityOffset> moves = alignment_moves(*mode, items);
  // When the items are already in place, no commit is made and undo gets no empty step.
  if (moves.empty()) return;
  SelectionCommit commit(host);
  // The transform and, for most elements, one component that carries the position.
  commit.reserve(2 * moves.size());
  for (const core::EntityOffset& move : moves) move_element(host, *host.component_registry, move, commit);
  if (commit.empty()) return;
  // The commit is moved away here, so it must be checked for being empty before this. The toolbar
  // event is emitted after it and the flush comes last, so both events are there when it runs.
  publish_world_commit(host, std::move(commit));
  renderer::emit_selection_event(host, "toolbar_show");
  renderer::flush_host_events(host);
  renderer::request_redraw(host);
}

}  // namespace tarvel::desktop
