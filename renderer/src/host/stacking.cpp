#include "tarvel/renderer/host/stacking.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_set>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/table_cell_meta.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/components/z_layer.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "internals.hpp"

namespace tarvel::renderer {
namespace {

constexpr int kMaxChainSteps = 16;

// Changes of these move an entity in its layer or between layers.
const std::array<ecs::ComponentId, 6>& placing_types() {
  static const std::array<ecs::ComponentId, 6> types{
      ecs::component_id<core::Transform>(), ecs::component_id<core::BoundingBox>(),
      ecs::component_id<core::ZIndex>(),    ecs::component_id<core::BackLayer>(),
      ecs::component_id<core::OverlayLayer>(), ecs::component_id<core::ZOrder>()};
  return types;
}

// Changes of these can make an entity a child or cell, or change whose level
// its descendants take.
const std::array<ecs::ComponentId, 3>& link_types() {
  static const std::array<ecs::ComponentId, 3> types{ecs::component_id<core::Parent>(),
                                                     ecs::component_id<core::GroupMember>(),
                                                     ecs::component_id<core::TableCellMeta>()};
  return types;
}

void append(std::vector<Entity>& out, const core::ChangeSet* set) {
  if (set) out.insert(out.end(), set->begin(), set->end());
}

void sort_unique(std::vector<Entity>& list) {
  std::ranges::sort(list, {}, [](Entity e) { return e.to_bits(); });
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

std::uint8_t layer_slot(std::uint8_t layer) {
  return layer == core::kBackLayer || layer == core::kOverlayLayer ? layer : core::kNormalLayer;
}

// What the stacking pass reads of one entity; none when it takes no part.
std::optional<StackingEntry> read_entry(const core::World& world, Entity e) {
  if (!world.alive(e)) return std::nullopt;
  const auto* box = world.get<core::BoundingBox>(e);
  if (!box) return std::nullopt;
  StackingEntry out;
  if (world.has<core::Parent>(e) || core::is_table_cell_with_live_group(world, e)) {
    out.follower = true;
    return out;
  }
  const core::Rect local{box->min_x, box->min_y, box->max_x, box->max_y};
  const auto* tr = world.get<core::Transform>(e);
  out.rect = tr ? core::transformed_rect_bounds(local, tr->x, tr->y, tr->scale_x, tr->scale_y, tr->rotation) : local;
  const auto* z = world.get<core::ZIndex>(e);
  out.layer = layer_slot(z ? z->layer : core::kNormalLayer);
  out.z = z ? z->z : 0;
  out.tie = core::stacking_tie(world, e);
  return out;
}

// Bit for bit, so a NaN coordinate that stays NaN is no change.
bool same_rect(const core::Rect& a, const core::Rect& b) { return std::memcmp(&a, &b, sizeof(core::Rect)) == 0; }

bool same_entry(const StackingEntry& a, const StackingEntry& b) {
  if (a.follower || b.follower) return a.follower == b.follower;
  return a.layer == b.layer && a.z == b.z && a.tie == b.tie && same_rect(a.rect, b.rect);
}

core::StackKey key_of(const StackingEntry& entry) { return {entry.z, entry.tie}; }

std::optional<std::uint32_t> z_order_of(const core::World& world, Entity e) {
  const auto* order = world.get<core::ZOrder>(e);
  return order ? std::optional(order->value) : std::nullopt;
}

// A child or cell takes the level of the element at the top of its chain.
void copy_level_from_top(core::World& world, Entity e) {
  Entity top = e;
  for (int step = 0; step < kMaxChainSteps; ++step) {
    std::optional<Entity> up;
    if (const auto* p = world.get<core::Parent>(top); p && world.alive(p->entity)) {
      up = p->entity;
    } else if (const auto* m = world.get<core::GroupMember>(top); m && core::is_table_cell_with_live_group(world, top)) {
      up = m->group;
    }
    if (!up) break;
    top = *up;
  }
  if (top == e) return;
  if (const auto* order = world.get<core::ZOrder>(top)) core::set_z_order(world, e, order->value);
}

// Marked entities follow their markers; so does one whose marker was just
// taken away (a layer set without any marker, as frames have, is left alone).
void sync_marked_layers(core::World& world, const std::vector<Entity>& entities) {
  const core::ChangeTracker& t = world.tracker();
  const auto* back = t.tracker_set_for_type(ecs::component_id<core::BackLayer>());
  const auto* overlay = t.tracker_set_for_type(ecs::component_id<core::OverlayLayer>());
  for (Entity e : entities) {
    if (!world.alive(e)) continue;
    const bool marked = world.has<core::BackLayer>(e) || world.has<core::OverlayLayer>(e);
    const bool unmarked = (back && back->contains(e)) || (overlay && overlay->contains(e));
    if (marked || unmarked) core::sync_z_layer(world, e);
  }
}

// The entities still to be placed in one layer, smallest stacking key first.
class PlacementQueue {
 public:
  void push(const core::StackKey& key, Entity e) {
    heap_.emplace_back(key, e);
    std::push_heap(heap_.begin(), heap_.end(), std::greater<>{});
  }
  bool empty() const { return heap_.empty(); }
  std::pair<core::StackKey, Entity> pop() {
    std::pop_heap(heap_.begin(), heap_.end(), std::greater<>{});
    auto top = heap_.back();
    heap_.pop_back();
    return top;
  }

 private:
  std::vector<std::pair<core::StackKey, Entity>> heap_;
};

struct IncrementalPass {
  core::World& world;
  StackingState& s;
  std::array<PlacementQueue, 3> queues;
  std::unordered_set<Entity> queued;
  std::unordered_set<Entity> moved;  // placed at a new rectangle or key this frame
  std::vector<Entity> relevelled;    // ZOrder written: their children follow

  void enqueue(std::uint8_t layer, Entity e) {
    if (!queued.insert(e).second) return;
    const StackingEntry* entry = s.entries.find(e);
    if (!entry || entry->follower || entry->layer != layer) return;
    queues[layer].push(key_of(*entry), e);
  }

  void write_level(Entity e, std::uint32_t level) {
    if (z_order_of(world, e) == level) return;
    core::set_z_order(world, e, level);
    relevelled.push_back(e);
  }

  // In key order every earlier entity is final when an entity is placed.
  void drain(std::uint8_t layer) {
    core::BoundsTree& tree = s.layers[layer];
    PlacementQueue& queue = queues[layer];
    while (!queue.empty()) {
      const auto [key, e] = queue.pop();
      const StackingEntry& entry = *s.entries.find(e);
      const std::uint32_t old_level = tree.level_of(e).value_or(0);
      const std::uint32_t level = tree.highest_level_below(entry.rect, key) + 1;
      if (level != old_level) (void)tree.set_level(e, level);
      const bool was_moved = moved.contains(e);
      // Later overlapping entities at or below the new level must rise; those
      // exactly one above the old level may have rested on this one.
      if (was_moved || level > old_level) {
        tree.for_each_later(entry.rect, key, 0, level, [&](Entity later) { enqueue(layer, later); });
      }
      if (!was_moved && level < old_level) {
        tree.for_each_later(entry.rect, key, old_level + 1, old_level + 1,
                            [&](Entity later) { enqueue(layer, later); });
      }
      write_level(e, level);
    }
  }
};

// Every descendant through Parent and group membership, each once.
void refresh_descendants(core::World& world, const std::vector<Entity>& roots) {
  std::unordered_set<Entity> seen;
  std::vector<Entity> stack;
  const auto push_below = [&](Entity e) {
    for (Entity c : world.children_of(e)) stack.push_back(c);
    for (Entity m : world.group_members_of(e)) stack.push_back(m);
  };
  for (Entity r : roots) push_below(r);
  while (!stack.empty()) {
    const Entity e = stack.back();
    stack.pop_back();
    if (!seen.insert(e).second) continue;
    if (world.alive(e) && world.has<core::BoundingBox>(e) &&
        (world.has<core::Parent>(e) || core::is_table_cell_with_live_group(world, e))) {
      copy_level_from_top(world, e);
    }
    push_below(e);
  }
}

}  // namespace

void stacking_rebuild(CanvasHost& host) {
  core::World& world = host.world;
  StackingState& s = internals(host).stacking;

  std::vector<Entity> marked;
  world.view<core::BackLayer>().each([&](Entity e, core::BackLayer&) { marked.push_back(e); });
  world.view<core::OverlayLayer>().each([&](Entity e, core::OverlayLayer&) { marked.push_back(e); });
  for (const auto type : {ecs::component_id<core::BackLayer>(), ecs::component_id<core::OverlayLayer>()}) {
    append(marked, world.tracker().tracker_set_for_type(type));
  }
  sort_unique(marked);
  sync_marked_layers(world, marked);

  s.entries.clear();
  std::array<std::vector<core::StackingItem>, 3> items;
  std::vector<Entity> followers;
  world.view<core::BoundingBox>().each([&](Entity e, core::BoundingBox&) {
    const auto entry = read_entry(world, e);
    if (!entry) return;
    (void)s.entries.try_emplace(e, *entry);
    if (entry->follower) {
      followers.push_back(e);
    } else {
      items[entry->layer].push_back({e, entry->rect, entry->z, entry->tie});
    }
  });
  std::vector<std::uint32_t> levels;
  for (std::size_t layer = 0; layer < items.size(); ++layer) {
    s.layers[layer].clear();
    core::compute_stacking_levels(s.layers[layer], items[layer], levels);
    for (std::size_t i = 0; i < levels.size(); ++i) core::set_z_order(world, items[layer][i].entity, levels[i]);
  }
  for (Entity e : followers) copy_level_from_top(world, e);

  s.built = true;
  s.late.clear();
  s.late_links.clear();
  s.late_everything = false;
}

void stacking_upkeep(CanvasHost& host) {
  core::World& world = host.world;
  StackingState& s = internals(host).stacking;
  const core::ChangeTracker& t = world.tracker();
  if (!s.built || t.everything_changed || s.late_everything) {
    stacking_rebuild(host);
    return;
  }

  std::vector<Entity> candidates = std::exchange(s.late, {});
  std::vector<Entity> links = std::exchange(s.late_links, {});
  for (const auto type : placing_types()) append(candidates, t.tracker_set_for_type(type));
  for (const auto type : link_types()) append(links, t.tracker_set_for_type(type));
  links.insert(links.end(), t.spawned.begin(), t.spawned.end());
  links.insert(links.end(), t.despawned.begin(), t.despawned.end());
  if (candidates.empty() && links.empty()) return;
  sort_unique(links);
  // A table cell stops or starts following its table when the table dies or returns.
  const std::size_t link_count = links.size();
  for (std::size_t i = 0; i < link_count; ++i) {
    for (Entity m : world.group_members_of(links[i])) {
      if (world.has<core::TableCellMeta>(m)) candidates.push_back(m);
    }
  }
  candidates.insert(candidates.end(), links.begin(), links.end());
  sort_unique(candidates);
  if (candidates.size() > std::max(s.incremental_limit, s.entries.size() / 4)) {
    stacking_rebuild(host);
    return;
  }

  sync_marked_layers(world, candidates);

  IncrementalPass pass{world, s, {}, {}, {}, {}};
  struct Seed {
    std::uint8_t layer;
    core::Rect rect;
    core::StackKey key;
    std::uint32_t level;
  };
  std::vector<Seed> seeds;  // places left: who rested there may sink
  std::vector<std::pair<std::uint8_t, Entity>> dirty;
  std::vector<Entity> followers;

  // Phase 1: bring the trees and entries up to date.
  for (Entity e : candidates) {
    const auto now = read_entry(world, e);
    const StackingEntry* known = s.entries.find(e);
    const std::optional<StackingEntry> old = known ? std::optional(*known) : std::nullopt;
    const bool old_layered = old && !old->follower;
    const bool new_layered = now && !now->follower;
    if (old && now && same_entry(*old, *now)) {
      if (new_layered) {
        const auto level = s.layers[now->layer].level_of(e).value_or(0);
        pass.write_level(e, level);
      } else {
        followers.push_back(e);
      }
      continue;
    }
    if (old_layered) {
      core::BoundsTree& tree = s.layers[old->layer];
      const std::uint32_t level = tree.level_of(e).value_or(0);
      seeds.push_back({old->layer, old->rect, key_of(*old), level});
      const bool same_slot = new_layered && now->layer == old->layer && now->z == old->z && now->tie == old->tie;
      if (same_slot) {
        tree.insert({e, now->rect, now->z, now->tie}, level);  // moved: keeps its level until placed
      } else {
        (void)tree.remove(e);
      }
      if (same_slot) {
        dirty.emplace_back(now->layer, e);
      }
    }
    if (new_layered && !(old_layered && now->layer == old->layer && now->z == old->z && now->tie == old->tie)) {
      s.layers[now->layer].insert({e, now->rect, now->z, now->tie}, 0);
      dirty.emplace_back(now->layer, e);
    }
    if (old.has_value() != now.has_value() || (old && now && old->follower != now->follower)) links.push_back(e);
    if (now) {
      s.entries.insert_or_assign(e, *now);
      if (now->follower) followers.push_back(e);
    } else if (old) {
      (void)s.entries.erase(e);
    }
  }

  // Phase 2: what to place again, against the updated trees.
  for (const auto& [layer, e] : dirty) {
    pass.moved.insert(e);
    pass.enqueue(layer, e);
  }
  for (const Seed& seed : seeds) {
    s.layers[seed.layer].for_each_later(seed.rect, seed.key, seed.level + 1, seed.level + 1,
                                        [&](Entity later) { pass.enqueue(seed.layer, later); });
  }

  // Phase 3: place them in stacking order, layer by layer.
  for (const std::uint8_t layer : {core::kBackLayer, core::kNormalLayer, core::kOverlayLayer}) pass.drain(layer);

  // Children and cells take their element's level.
  for (Entity e : followers) copy_level_from_top(world, e);
  links.insert(links.end(), pass.relevelled.begin(), pass.relevelled.end());
  refresh_descendants(world, links);
}

void note_late_stacking_changes(CanvasHost& host) {
  StackingState& s = internals(host).stacking;
  if (!s.built) return;
  const core::World& world = host.world;
  const core::ChangeTracker& t = world.tracker();
  // Every spawned entity is a candidate of the next upkeep: more of them than it places one
  // by one, and it rebuilds whatever else is noted.
  if (t.everything_changed || t.spawned.size() > std::max(s.incremental_limit, s.entries.size() / 4)) {
    s.late_everything = true;
    return;
  }
  const auto note_link = [&](Entity e) {
    s.late.push_back(e);
    s.late_links.push_back(e);
  };
  for (const auto type : link_types()) {
    if (const auto* set = t.tracker_set_for_type(type)) std::ranges::for_each(*set, note_link);
  }
  std::ranges::for_each(t.spawned, note_link);
  std::ranges::for_each(t.despawned, note_link);
  // Placing changes only when the entity now differs from how it was placed
  // (most were made before the upkeep and are placed already).
  for (const auto type : placing_types()) {
    const auto* set = t.tracker_set_for_type(type);
    if (!set) continue;
    for (Entity e : *set) {
      const auto now = read_entry(world, e);
      const StackingEntry* known = s.entries.find(e);
      const bool differs = now.has_value() != (known != nullptr) || (now && !same_entry(*now, *known)) ||
                           (now && !now->follower && z_order_of(world, e) != s.layers[now->layer].level_of(e));
      if (differs) s.late.push_back(e);
    }
  }
}

}  // namespace tarvel::renderer
