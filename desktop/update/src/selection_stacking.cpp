// One step forward or back in the stacking order, among the elements the selection overlaps.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "selection_commit.hpp"
#include "selection_ops.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/setup.hpp"

namespace tarvel::desktop {
namespace {

using core::Entity;

struct StackingEntry {
  Entity entity;
  std::int32_t z = 0;
  bool selected = false;
  bool movable = false;  // selected and not locked
  bool bounded = false;
  core::Rect bounds{};
};

// Touching edges count: elements that only meet still stack over one another.
bool bounds_touch(const core::Rect& a, const core::Rect& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

std::optional<core::Rect> world_bounds(const core::World& world, Entity e) {
  const auto* box = world.get<core::BoundingBox>(e);
  if (!box) return std::nullopt;
  const core::Rect local{box->min_x, box->min_y, box->max_x, box->max_y};
  const auto* t = world.get<core::Transform>(e);
  return t ? core::transformed_rect_bounds(local, t->x, t->y, t->scale_x, t->scale_y, t->rotation) : local;
}

// The element's JSON of the first factory that writes a "zIndex" into it.
using ZJson = std::optional<std::pair<std::string, nlohmann::json>>;
template <class Write>
ZJson z_index_json(const core::ComponentRegistry& registry, Write write) {
  ZJson found;
  registry.for_each_factory([&](const core::ComponentFactory& factory) {
    if (found) return;
    auto json = write(factory);
    if (json && json->is_object() && json->contains("zIndex")) found.emplace(std::string(factory.component_key()), std::move(*json));
  });
  return found;
}

std::vector<StackingEntry> stacking_list(const core::World& world, std::span<const Entity> selection) {
  const std::unordered_set<Entity> selected(selection.begin(), selection.end());
  std::vector<StackingEntry> list;
  world.view<core::ZIndex>().each([&](Entity e, const core::ZIndex& z) {
    if (z.layer != core::kNormalLayer) return;
    StackingEntry entry{e, z.z};
    entry.selected = selected.contains(e);
    entry.movable = entry.selected && !world.has<core::Locked>(e);
    if (auto bounds = world_bounds(world, e)) {
      entry.bounded = true;
      entry.bounds = *bounds;
    }
    list.push_back(entry);
  });
  std::ranges::sort(list, [](const StackingEntry& a, const StackingEntry& b) {
    return a.z != b.z ? a.z < b.z : a.entity.to_bits() < b.entity.to_bits();
  });
  return list;
}

// A single pass in the direction of the step: the nearest unselected element overlapping the
// selection on that side is remembered as the pass goes, so each selected element finds it
// at once. The list keeps its order; only the moved entries' z changes.
std::vector<std::size_t> restack(std::vector<StackingEntry>& list, const core::Rect& selection_bounds, bool forward) {
  std::vector<std::size_t> moved;
  std::optional<std::int32_t> neighbour;
  const auto visit = [&](std::size_t i) {
    StackingEntry& entry = list[i];
    if (!entry.selected) {
      if (entry.bounded && bounds_touch(entry.bounds, selection_bounds)) neighbour = entry.z;
      return;
    }
    if (!entry.movable || !neighbour) return;
    // Saturating, so that the top and bottom of the i32 range cannot wrap around.
    const std::int64_t z = std::int64_t{*neighbour} + (forward ? 1 : -1);
    entry.z = static_cast<std::int32_t>(std::clamp<std::int64_t>(z, INT32_MIN, INT32_MAX));
    moved.push_back(i);
  };
  if (forward) {
    for (std::size_t i = list.size(); i-- > 0;) visit(i);
  } else {
    for (std::size_t i = 0; i < list.size(); ++i) visit(i);
  }
  std::ranges::sort(moved);
  return moved;
}

}  // namespace

void reorder_selection(renderer::CanvasHost& host, std::int32_t step) {
  const std::vector<Entity> selection = renderer::selected_entities(host);
  if (selection.empty()) return;

  std::vector<StackingEntry> list = stacking_list(host.world, selection);
  std::optional<core::Rect> selection_bounds;
  for (const StackingEntry& entry : list)
    if (entry.selected && entry.bounded)
      selection_bounds = selection_bounds ? core::rect_union(*selection_bounds, entry.bounds) : entry.bounds;

  if (selection_bounds && step != 0) {
    const std::vector<std::size_t> moved = restack(list, *selection_bounds, step > 0);
    const core::ComponentRegistry* registry = host.component_registry;
    // Only a moved element's JSON can differ, so the before-state is taken of those alone.
    std::vector<ZJson> before;
    if (registry)
      for (std::size_t i : moved)
        before.push_back(z_index_json(*registry, [&](const core::ComponentFactory& f) { return f.to_json(host.world, list[i].entity); }));
    for (std::size_t i : moved) renderer::set_z_index(host.world, list[i].entity, list[i].z);
    if (registry) {
      SelectionCommit commit;
      for (std::size_t k = 0; k < moved.size(); ++k) {
        if (!before[k]) continue;
        const Entity e = list[moved[k]].entity;
        auto after = z_index_json(*registry, [&](const core::ComponentFactory& f) { return f.to_element_json(host.world, e); });
        if (after && after->first == before[k]->first && after->second == before[k]->second) continue;
        if (!after) continue;
        commit.push(core::WorldCommand::SetComponent{e.to_bits(), std::move(after->second)},
                    core::WorldCommand::SetComponent{e.to_bits(), std::move(before[k]->second)});
      }
      if (!commit.empty()) publish_world_commit(host, commit);
    }
  }
  renderer::emit_selection_event(host, "toolbar_show");
  renderer::request_redraw(host);
}

}  // namespace tarvel::desktop
