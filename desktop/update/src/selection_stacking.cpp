// One step forward or back in the stacking order, among the elements the selection overlaps.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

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

bool stacks_before(const StackingEntry& a, const StackingEntry& b) {
  return a.z != b.z ? a.z < b.z : a.entity.to_bits() < b.entity.to_bits();
}

// Touching edges count: elements that only meet still stack over one another.
bool bounds_touch(const core::Rect& a, const core::Rect& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

core::Rect box_world_bounds(const core::BoundingBox& box, const core::Transform* t) {
  const core::Rect local{box.min_x, box.min_y, box.max_x, box.max_y};
  return t ? core::transformed_rect_bounds(local, t->x, t->y, t->scale_x, t->scale_y, t->rotation) : local;
}

std::optional<core::Rect> world_bounds(const core::World& world, Entity e) {
  const auto* box = world.get<core::BoundingBox>(e);
  if (!box) return std::nullopt;
  return box_world_bounds(*box, world.get<core::Transform>(e));
}

// Membership by entity index, for the pass over every stacking value of the board; the
// store's indices are dense, so the table is no larger than the world.
class SelectedSet {
 public:
  explicit SelectedSet(std::span<const Entity> selection) {
    for (Entity e : selection) {
      if (e.index() >= bits_.size()) bits_.resize(std::size_t{e.index()} + 1, 0);
      bits_[e.index()] = e.to_bits();
    }
  }
  bool contains(Entity e) const { return e.index() < bits_.size() && bits_[e.index()] == e.to_bits(); }

 private:
  std::vector<std::uint64_t> bits_;  // 0 for an index that is not selected
};

// The board's stacking order as far as a step can see it: the selected elements on the normal
// layer, and the unselected ones whose bounds meet the selection's union. Any other element
// is never the neighbour a selected one steps over, so leaving it out changes no answer.
struct StackingList {
  std::vector<StackingEntry> entries;  // by z, then by entity bits
  std::optional<core::Rect> selection_bounds;
};

// The world is taken writable only for the query that hands out a component that may be absent.
StackingList stacking_list(core::World& world, std::span<const Entity> selection) {
  const SelectedSet selected(selection);
  StackingList list;
  std::vector<Entity> unique(selection.begin(), selection.end());
  std::ranges::sort(unique);
  unique.erase(std::ranges::unique(unique).begin(), unique.end());
  // Room for as many neighbours as selected elements, so that the list seldom grows: each
  // growth is a large allocation and a copy of everything in it.
  list.entries.reserve(2 * unique.size());
  for (Entity e : unique) {
    const auto* z = world.get<core::ZIndex>(e);
    if (!z || z->layer != core::kNormalLayer) continue;
    StackingEntry entry{e, z->z, true, !world.has<core::Locked>(e)};
    if (auto bounds = world_bounds(world, e)) {
      entry.bounded = true;
      entry.bounds = *bounds;
    }
    list.entries.push_back(entry);
  }
  // The union is taken in stacking order, as a pass over the whole board would take it.
  std::ranges::sort(list.entries, stacks_before);
  for (const StackingEntry& entry : list.entries)
    if (entry.bounded)
      list.selection_bounds = list.selection_bounds ? core::rect_union(*list.selection_bounds, entry.bounds) : entry.bounds;
  if (!list.selection_bounds) return list;

  const core::Rect& u = *list.selection_bounds;
  const auto selected_count = static_cast<std::ptrdiff_t>(list.entries.size());
  // An element without a box never meets the union: only the ones with one are visited, with
  // their transform when they have one (the neighbours are sorted below anyway).
  world.view<core::ZIndex, core::BoundingBox>().each_with_optional<core::Transform>(
      [&](Entity e, const core::ZIndex& z, const core::BoundingBox& box, const core::Transform* t) {
        if (z.layer != core::kNormalLayer || selected.contains(e)) return;
        const core::Rect bounds = box_world_bounds(box, t);
        if (!bounds_touch(bounds, u)) return;
        list.entries.push_back(StackingEntry{e, z.z, false, false, true, bounds});
      });
  // The selected part is in order already: the neighbours are sorted alone and merged in.
  const auto neighbours = list.entries.begin() + selected_count;
  std::sort(neighbours, list.entries.end(), stacks_before);
  std::inplace_merge(list.entries.begin(), neighbours, list.entries.end(), stacks_before);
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

// The registry's factories in its order, looked up once for all the moved elements. One whose
// component never takes a "zIndex" is left out: its JSON would be built only to be dropped.
std::vector<const core::ComponentFactory*> stacking_factories(const core::ComponentRegistry& registry) {
  std::vector<const core::ComponentFactory*> out;
  registry.for_each_factory([&](const core::ComponentFactory& factory) {
    if (factory.has_z_index()) out.push_back(&factory);
  });
  return out;
}

// The element's JSON of the first factory that writes a "zIndex" into it.
using ZJson = std::optional<std::pair<std::string_view, nlohmann::json>>;
template <class Write>
ZJson z_index_json(std::span<const core::ComponentFactory* const> factories, Write write) {
  for (const core::ComponentFactory* factory : factories) {
    auto json = write(*factory);
    if (json && json->is_object() && json->contains("zIndex")) return ZJson(std::in_place, factory->component_key(), std::move(*json));
  }
  return std::nullopt;
}

// Both hold a "zIndex" (z_index_json keeps no other answer), and a step changes nothing else:
// that member settles nearly every pair before the rest of the element is walked.
bool same_element_json(const nlohmann::json& before, const nlohmann::json& after) {
  return *before.find("zIndex") == *after.find("zIndex") && before == after;
}

bool plugin_claims_reorder(const renderer::CanvasHost& host, std::span<const Entity> selection) {
  for (const auto& [id, plugin] : host.plugin_descriptors().by_id)
    if (plugin->claims_reorder(host.world, selection)) return true;
  return false;
}

}  // namespace

void reorder_selection(renderer::CanvasHost& host, std::int32_t step) {
  const std::vector<Entity> selection = renderer::selected_entities(host);
  if (selection.empty()) return;
  if (plugin_claims_reorder(host, selection)) return;

  StackingList list = stacking_list(host.world, selection);
  if (list.selection_bounds && step != 0) {
    const std::vector<std::size_t> moved = restack(list.entries, *list.selection_bounds, step > 0);
    const core::ComponentRegistry* registry = host.component_registry;
    const auto factories = registry ? stacking_factories(*registry) : std::vector<const core::ComponentFactory*>{};
    // Only a moved element's JSON can differ, so the before-state is taken of those alone.
    std::vector<ZJson> before;
    if (registry) {
      before.reserve(moved.size());
      for (std::size_t i : moved)
        before.push_back(z_index_json(factories, [&](const core::ComponentFactory& f) { return f.to_json(host.world, list.entries[i].entity); }));
    }
    for (std::size_t i : moved) renderer::set_z_index(host.world, list.entries[i].entity, list.entries[i].z);
    if (registry) {
      SelectionCommit commit(host);
      commit.reserve(moved.size());
      for (std::size_t k = 0; k < moved.size(); ++k) {
        if (!before[k]) continue;
        const Entity e = list.entries[moved[k]].entity;
        // The factory that wrote the before-state may tell the after-state from it: only the
        // stacking value changed, so only "zIndex" can differ.
        bool restacked = false;
        auto after = z_index_json(factories, [&](const core::ComponentFactory& f) {
          if (f.component_key() == before[k]->first)
            if (auto json = f.element_json_after(host.world, e, before[k]->second, core::ElementChange::stacking)) {
              restacked = true;
              return json;
            }
          restacked = false;
          return f.to_element_json(host.world, e);
        });
        if (!after || (after->first == before[k]->first && same_element_json(before[k]->second, after->second))) continue;
        if (restacked && after->first == before[k]->first) {
          commit.push_member_change(registry, e.to_bits(), "zIndex", std::move(before[k]->second), std::move(after->second));
        } else {
          commit.push_component_change(registry, e.to_bits(), std::move(before[k]->second), std::move(after->second));
        }
      }
      if (!commit.empty()) publish_world_commit(host, std::move(commit));
    }
  }
  renderer::emit_selection_event(host, "toolbar_show");
  renderer::request_redraw(host);
}

}  // namespace tarvel::desktop
