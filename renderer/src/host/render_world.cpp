#include "tarvel/renderer/host/render_world.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <ranges>

#include "tarvel/core/camera_bounds.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/spatial/world_bounds_index.hpp"
#include "tarvel/core/world_transform.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/renderer/host/draw_order.hpp"
#include "tarvel/renderer/host/stacking.hpp"
#include "tarvel/utils/stop.hpp"
#include "internals.hpp"

namespace tarvel::renderer {

namespace {

using scene::DrawItem;

// The walks up a chain stop where placement does.
constexpr int kMaxAncestors = static_cast<int>(core::kMaxParentDepth);
// Screen pixels around the view whose entities count as visible.
constexpr float kVisibleBandPixels = 32.0f;

// The lists mostly come in order already (a full pass walks the store by index), and
// introsort falls to heapsort on some of those patterns.
void sort_unique(std::vector<Entity>& list) {
  if (!std::ranges::is_sorted(list)) std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

bool touches(const core::Rect& r, const scene::DrawBounds& b) {
  return b.min_x <= r.max_x && r.min_x <= b.max_x && b.min_y <= r.max_y && r.min_y <= b.max_y;
}

const core::ChangeSet* changed_of(const core::ChangeTracker& tracker, ecs::ComponentId type) {
  auto it = tracker.changed_by_type.find(type);
  return it == tracker.changed_by_type.end() || it->second.empty() ? nullptr : &it->second;
}

// Every descendant of the roots through the children map, each once.
template <class Fn>
void walk_descendants(const WorldRenderCaches& caches, const std::vector<Entity>& roots, Fn&& fn) {
  if (caches.children.empty()) return;
  EntitySet seen;
  std::vector<Entity> stack;
  for (const Entity root : roots) {
    auto it = caches.children.find(root);
    if (it != caches.children.end()) stack.insert(stack.end(), it->second.begin(), it->second.end());
  }
  while (!stack.empty()) {
    const Entity e = stack.back();
    stack.pop_back();
    if (!seen.insert(e).second) continue;
    fn(e);
    if (auto it = caches.children.find(e); it != caches.children.end())
      stack.insert(stack.end(), it->second.begin(), it->second.end());
  }
}

void drop_plugin_entry(WorldRenderCaches& caches, Entity e, std::string_view plugin_id, bool bounds_hold) {
  auto it = caches.item_cache.find(e);
  if (it == caches.item_cache.end()) return;
  std::erase_if(it->second, [&](const PluginItems& p) {
    if (p.plugin_id != plugin_id) return false;
    caches.damage.add_items(p.items, bounds_hold);
    return true;
  });
  if (it->second.empty()) caches.item_cache.erase(it);
}

const PluginItems* plugin_entry(const WorldRenderCaches& caches, Entity e, std::string_view plugin_id) {
  auto it = caches.item_cache.find(e);
  if (it == caches.item_cache.end()) return nullptr;
  for (const PluginItems& p : it->second)
    if (p.plugin_id == plugin_id) return &p;
  return nullptr;
}

void rebuild_children(WorldRenderCaches& caches, core::World& world) {
  caches.children.clear();
  world.view<core::Parent>().each([&](Entity e, core::Parent& p) { caches.children[p.entity].push_back(e); });
}

// What a frame did to the index: nothing, a rebuild, or new envelopes for
// the listed entities alone (despawned ones left it).
struct IndexChange {
  bool changed = false;
  bool rebuilt = false;
  bool removed = false;
  std::vector<Entity> updated;
};

IndexChange update_spatial_index(WorldRenderCaches& caches, core::SpatialIndex& spatial, core::World& world) {
  const auto& tracker = world.tracker();
  if (spatial.envelopes.empty() || tracker.everything_changed) {
    std::vector<std::pair<Entity, core::Rect>> items;
    world.view<core::BoundingBox>().each([&](Entity e, core::BoundingBox& box) {
      items.emplace_back(e, entity_world_bounds(box, core::world_transform(world, e)));
    });
    core::spatial_rebuild(spatial, items);
    return {.changed = true, .rebuilt = true, .removed = false, .updated = {}};
  }
  IndexChange change;
  for (const Entity e : tracker.despawned) core::rtree_remove_entity(spatial, e);
  change.removed = !tracker.despawned.empty();
  std::vector<Entity> moved;
  for (const auto type : {ecs::component_id<core::Transform>(), ecs::component_id<core::BoundingBox>()}) {
    if (const auto* set = changed_of(tracker, type)) moved.insert(moved.end(), set->begin(), set->end());
  }
  change.changed = change.removed || !moved.empty();
  if (moved.empty()) return change;
  sort_unique(moved);
  change.updated = moved;
  walk_descendants(caches, moved, [&](Entity e) { change.updated.push_back(e); });
  sort_unique(change.updated);
  for (const Entity e : change.updated) {
    if (const auto* box = world.get<core::BoundingBox>(e)) {
      core::spatial_update_entity(spatial, e, entity_world_bounds(*box, core::world_transform(world, e)));
    } else {
      core::rtree_remove_entity(spatial, e);
    }
  }
  return change;
}

// Whether the entity's envelope meets the view, as the index query decides.
bool envelope_hits(const core::SpatialIndex& spatial, Entity e, const core::Rect& view) {
  auto it = spatial.envelopes.find(e);
  if (it == spatial.envelopes.end()) return false;
  const core::Rect& r = it->second;
  return r.min_x <= view.max_x && view.min_x <= r.max_x && r.min_y <= view.max_y && view.min_y <= r.max_y;
}

// The visible set after some envelopes moved under a still camera: only the
// moved entities can enter or leave it (their descendants moved with them).
// Answers the set itself when none did, so later steps see the same view.
std::shared_ptr<const EntitySet> patch_visible(const std::shared_ptr<const EntitySet>& visible,
                                               const core::SpatialIndex& spatial, const core::World& world,
                                               const std::vector<Entity>& moved, const core::Rect& view) {
  std::vector<std::pair<Entity, bool>> flips;
  for (const Entity e : moved) {
    const auto* parent = world.get<core::Parent>(e);
    const bool shown = envelope_hits(spatial, e, view) || (parent && envelope_hits(spatial, parent->entity, view));
    if (shown != visible->contains(e)) flips.emplace_back(e, shown);
  }
  if (flips.empty()) return visible;
  auto next = std::make_shared<EntitySet>(*visible);
  for (const auto& [e, shown] : flips) {
    if (shown) {
      next->insert(e);
    } else {
      next->erase(e);
    }
  }
  return next;
}

bool has_ancestor_in(const core::World& world, Entity e, const EntitySet& set) {
  Entity at = e;
  for (int depth = 0; depth < kMaxAncestors; ++depth) {
    const auto* parent = world.get<core::Parent>(at);
    if (!parent) return false;
    if (set.contains(parent->entity)) return true;
    at = parent->entity;
  }
  return false;
}

}  // namespace

core::Rect camera_visible_reach(const core::Camera& c) {
  const core::Rect view = core::camera_visible_bounds(c);
  const float band = kVisibleBandPixels / c.zoom;
  return {view.min_x - band, view.min_y - band, view.max_x + band, view.max_y + band};
}
core::Rect entity_world_bounds(const core::BoundingBox& box, const std::optional<core::Transform>& t) {
  const core::Rect local{box.min_x, box.min_y, box.max_x, box.max_y};
  if (!t) return local;
  core::Rect out = core::transformed_rect_bounds(local, t->x, t->y, t->scale_x, t->scale_y, t->rotation);
  const float cx = (box.min_x + box.max_x) * 0.5f;
  const float cy = (box.min_y + box.max_y) * 0.5f;
  const float c = std::cos(t->rotation);
  const float s = std::sin(t->rotation);
  for (const auto& [px, py] : {std::pair{box.min_x, box.min_y}, std::pair{box.max_x, box.min_y},
                               std::pair{box.max_x, box.max_y}, std::pair{box.min_x, box.max_y}}) {
    const float dx = (px - cx) * t->scale_x;
    const float dy = (py - cy) * t->scale_y;
    const float wx = dx * c - dy * s + cx + t->x;
    const float wy = dx * s + dy * c + cy + t->y;
    out = core::rect_union(out, {wx, wy, wx, wy});
  }
  return out;
}

void forget_plugin_items(WorldRenderCaches& caches, std::string_view plugin_id, bool bounds_hold) {
  // Most plugins have no element on a board: the walk over every entity's entries is for those that do.
  if (caches.plugins_with_items.erase(plugin_id) > 0) {
    // Which pixels the items drew is not worth a walk: forgetting is rare.
    caches.damage.set_whole();
    for (auto it = caches.item_cache.begin(); it != caches.item_cache.end();) {
      std::erase_if(it->second, [&](const PluginItems& p) { return p.plugin_id == plugin_id; });
      it = it->second.empty() ? caches.item_cache.erase(it) : std::next(it);
    }
  }
  if (auto it = caches.chrome.find(plugin_id); it != caches.chrome.end() && !it->second.empty()) {
    caches.damage.add_items(it->second, bounds_hold);
    it->second.clear();
    std::erase_if(caches.chrome_shown, [&](const DrawItem& item) { return item.plugin_id == plugin_id; });
    caches.chrome_changed = true;
  }
  caches.draw_list.rebuild = true;
}

std::vector<Entity> plugin_visible_entities(const WorldRenderCaches& caches, std::string_view plugin_id,
                                            const EntitySet& set) {
  std::vector<Entity> out;
  auto it = caches.plugin_entities.find(plugin_id);
  if (it == caches.plugin_entities.end()) return out;
  const EntitySet& mine = it->second;
  if (mine.size() <= set.size()) {
    for (const Entity e : mine)
      if (set.contains(e)) out.push_back(e);
  } else {
    for (const Entity e : set)
      if (mine.contains(e)) out.push_back(e);
  }
  return out;
}

const SharedCamera* ensure_shared_camera(WorldRenderCaches& caches, const gpu::Device& device) {
  if (caches.shared_camera) return &*caches.shared_camera;
  auto layout = device.create_bind_group_layout(
      {.label = "shared_camera_bind_group_layout",
       .entries = {{.binding = 0, .visibility = gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment,
                    .type = gpu::BindingType::UniformBuffer}}});
  if (!layout) return nullptr;
  const CameraUniform initial = camera_uniform_from_camera(core::Camera{800.0f, 600.0f, 0.0f, 0.0f, 1.0f});
  std::array<std::byte, sizeof(CameraUniform)> bytes;
  std::memcpy(bytes.data(), &initial, sizeof initial);
  auto buffer = device.create_buffer_init("shared_camera_buffer", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                          bytes);
  if (!buffer) return nullptr;
  auto group = device.create_bind_group({.label = "shared_camera_bind_group",
                                         .layout = *layout,
                                         .entries = {{0, gpu::BufferBinding{.buffer = *buffer}}}});
  if (!group) return nullptr;
  caches.shared_camera = SharedCamera{*buffer, *layout, *group, {}};
  return &*caches.shared_camera;
}

bool upload_shared_camera(SharedCamera& shared, const gpu::Queue& queue, const core::Camera& camera) {
  return upload_camera(shared.upload, queue, shared.buffer, camera);
}

WorldRenderResult render_world(CanvasHost& host, core::World& world, const core::Camera& camera, RenderTarget* gpu,
                               core::ToolState& tool_state, float scale_factor) {
  WorldRenderResult result;
  if (!gpu) return result;
  WorldRenderCaches& caches = internals(host).render_caches.world;
  const auto& tracker = world.tracker();
  const double started = host.now_ms();

  // Shared camera.
  if (ensure_shared_camera(caches, gpu->device)) upload_shared_camera(*caches.shared_camera, gpu->queue, camera);

  // Camera and tool state changes; a NaN always counts as a change.
  const auto& last = caches.last_camera;
  const bool camera_changed = !last || !(last->viewport_width == camera.viewport_width) ||
                              !(last->viewport_height == camera.viewport_height) || !(last->x == camera.x) ||
                              !(last->y == camera.y) || !(last->zoom == camera.zoom);
  const bool size_or_zoom_changed = !last || !(last->viewport_width == camera.viewport_width) ||
                                    !(last->viewport_height == camera.viewport_height) || !(last->zoom == camera.zoom);
  caches.last_camera = camera;
  const bool tool_state_changed = std::exchange(tool_state.changed, false);
  // Drawn again by the plugins that show them, in their old and new places.
  const bool overlays_changed = std::exchange(tool_state.overlays_changed, false);
  // A new zoom or size moves every pixel; a pan moves them all alike, which the frame loop copies
  // when it can and draws whole when not. The tools' previews are drawn beside the items, with no bounds.
  if (size_or_zoom_changed || tool_state_changed) caches.damage.set_whole();
  // The plugins whose items say where they draw.
  std::vector<std::string_view> holding;
  for (const auto& plugin : host.render_plugins())
    if (plugin->item_bounds_hold_pixels()) holding.push_back(plugin->id());
  const auto bounds_hold = [&](std::string_view id) { return std::ranges::find(holding, id) != holding.end(); };
  if (camera_changed) {
    for (auto& plugin : host.render_plugins()) plugin->update_camera(camera, *gpu);
  }

  // Children map.
  double t = host.now_ms();
  const bool children_rebuilt = caches.render_count == 0 || tracker.everything_changed ||
                                !tracker.despawned.empty() || changed_of(tracker, ecs::component_id<core::Parent>());
  if (children_rebuilt) rebuild_children(caches, world);
  result.timings.children_map = host.now_ms() - t;

  t = host.now_ms();
  core::SpatialIndex& spatial =
      world.resources().get_or_insert_with<core::WorldBoundsIndex>([] { return core::WorldBoundsIndex{}; }).index;
  const IndexChange index_change = update_spatial_index(caches, spatial, world);
  result.timings.spatial_index = host.now_ms() - t;

  // Visible set: index hits and their direct children.
  t = host.now_ms();
  const core::Rect view = core::camera_visible_bounds(camera);
  const core::Rect reach = camera_visible_reach(camera);
  const bool same_base = !camera_changed && !children_rebuilt && caches.visible && caches.visible_index == &spatial;
  // A few moved envelopes are looked at one by one; many, and a query is cheaper.
  const bool patchable = same_base && !index_change.rebuilt && !index_change.removed &&
                         index_change.updated.size() * 4 <= caches.visible->size();
  if (patchable && index_change.changed) {
    caches.visible = patch_visible(caches.visible, spatial, world, index_change.updated, reach);
  } else if (!same_base || index_change.changed) {
    std::vector<Entity> hits;
    core::spatial_query_rect_into(spatial, {reach.min_x, reach.min_y}, {reach.max_x, reach.max_y}, hits);
    EntitySet found;
    found.reserve(hits.size());
    found.insert(hits.begin(), hits.end());
    if (!caches.children.empty()) {
      for (const Entity e : hits) {
        if (auto it = caches.children.find(e); it != caches.children.end()) found.insert(it->second.begin(), it->second.end());
      }
    }
    caches.visible = std::make_shared<const EntitySet>(std::move(found));
    caches.visible_index = &spatial;
  }
  const std::shared_ptr<const EntitySet> visible_set = caches.visible;
  const EntitySet& visible = *visible_set;
  result.timings.visible_set = host.now_ms() - t;
  result.entity_count = spatial.envelopes.size();

  const bool full_pass = caches.render_count == 0 || tracker.everything_changed || caches.item_cache.empty();
  if (full_pass) caches.damage.set_whole();

  // What the tool state changes per entity: its preview and its lift, its own or an ancestor's.
  // Those the tool state named at its last change are looked at again, so an entity that lost
  // its preview or lift since is drawn in its own place.
  std::vector<Entity> interaction = tool_state.selection;
  for (const auto& [e, _] : tool_state.preview_transforms) interaction.push_back(e);
  if (tool_state_changed) {
    interaction.insert(interaction.end(), tool_state.flagged_entities.begin(), tool_state.flagged_entities.end());
    const std::size_t named_now = interaction.size();
    for (const Entity e : caches.tool_named)
      if (world.alive(e)) interaction.push_back(e);
    caches.tool_named.assign(interaction.begin(), interaction.begin() + static_cast<std::ptrdiff_t>(named_now));
  }
  const EntitySet interaction_set(interaction.begin(), interaction.end());

  scene::RenderContext context;
  context.render_count = caches.render_count;
  context.gpu = gpu;
  context.tool_state = &tool_state;
  if (caches.shared_camera) {
    context.shared_camera_bind_group = &caches.shared_camera->bind_group;
    context.shared_camera_bind_group_layout = &caches.shared_camera->layout;
  }
  context.visible = &visible;
  context.camera = camera;
  context.scale_factor = scale_factor;
  context.full_pass = full_pass;
  context.camera_changed = camera_changed;
  if (full_pass) {
    caches.item_cache.clear();
    // Every drawn entity gets an entry and a change mark: no rehash on the way.
    caches.item_cache.reserve(world.store().table_size());
    caches.changed_entities.reserve(world.store().table_size());
    caches.draw_list.rebuild = true;
    for (auto& [_, set] : caches.plugin_entities) set.clear();
    caches.plugin_entity_lists.clear();
  }

  // Despawned entities leave every cache.
  std::unordered_map<std::string_view, std::vector<Entity>> despawned_by_plugin;
  const std::vector<Entity> despawned(tracker.despawned.begin(), tracker.despawned.end());
  for (const Entity e : despawned) {
    if (!full_pass) {
      for (auto& [id, set] : caches.plugin_entities)
        if (set.contains(e)) despawned_by_plugin[id].push_back(e);
    }
    if (auto it = caches.item_cache.find(e); it != caches.item_cache.end()) {
      for (const PluginItems& entry : it->second) caches.damage.add_items(entry.items, bounds_hold(entry.plugin_id));
      caches.item_cache.erase(it);
    }
    caches.changed_entities.insert(e);
    for (auto& [id, set] : caches.plugin_entities)
      if (set.erase(e) > 0) caches.plugin_entity_lists.erase(id);
  }

  std::vector<Entity> refreshes = std::exchange(internals(host).refresh_requests, {});
  sort_unique(refreshes);

  // Entities whose new items reach into the view (some perhaps twice); the changed roots
  // of one plugin. Vectors, not sets: a large edit fills them with thousands every frame.
  std::vector<Entity> extra_visible;
  std::vector<Entity> roots;
  // Entities whose level alone changed, which keep their items.
  std::vector<Entity> relevelled;
  // A full pass offers every live entity to every plugin: the table is walked once for all.
  std::vector<Entity> live;
  if (full_pass) {
    const auto& store = world.store();
    live.reserve(store.table_size());
    for (std::uint32_t i = 0; i < store.table_size(); ++i) {
      if (const auto e = store.live_at(i)) live.push_back(*e);
    }
  }
  const double loop_started = host.now_ms();
  for (auto& plugin_ptr : host.render_plugins()) {
    // The program is ending: nobody will see this frame.
    if (utils::stop_check_now()) return result;
    scene::RenderPlugin& plugin = *plugin_ptr;
    const double gather_started = host.now_ms();
    plugin.begin_frame();
    const std::string_view id = plugin.id();
    const std::vector<ecs::ComponentId> types = plugin.watched_component_types();
    EntitySet& mine = caches.plugin_entities[id];
    const auto add = [&](Entity e) {
      if (mine.insert(e).second) caches.plugin_entity_lists.erase(id);
    };
    std::vector<Entity> dirty;
    if (full_pass) {
      mine.clear();
      caches.plugin_entity_lists.erase(id);
      for (const Entity e : live) {
        if (plugin.draws_entity(world, e)) {
          add(e);
          dirty.push_back(e);
        }
      }
    } else {
      // A new level alone changes no item but its order keys, which the draw list gives it
      // again: the plugin is not asked for items of an entity that only changed level.
      const auto z_order = std::ranges::find(types, ecs::component_id<core::ZOrder>());
      if (z_order == types.end()) {
        tracker.changed_entities_for_types(types, roots);
      } else {
        std::vector<ecs::ComponentId> placing(types.begin(), z_order);
        placing.insert(placing.end(), std::next(z_order), types.end());
        tracker.changed_entities_for_types(placing, roots);
        if (const auto* levelled = changed_of(tracker, *z_order)) {
          for (const Entity e : *levelled)
            if (mine.contains(e) && !std::ranges::binary_search(roots, e)) relevelled.push_back(e);
        }
      }
      if (!roots.empty()) {
        for (const Entity e : roots) {
          if (plugin.draws_entity(world, e)) {
            add(e);
            dirty.push_back(e);
          } else {
            if (mine.erase(e) > 0) caches.plugin_entity_lists.erase(id);
            drop_plugin_entry(caches, e, id, bounds_hold(id));
            caches.changed_entities.insert(e);
          }
        }
        walk_descendants(caches, roots, [&](Entity e) {
          if (plugin.draws_entity(world, e)) {
            add(e);
            dirty.push_back(e);
          }
        });
      }
    }
    if (!dirty.empty()) plugin.preload(world, dirty);
    bool zoom_case = false;
    if (!full_pass) {
      if (auto it = despawned_by_plugin.find(id); it != despawned_by_plugin.end())
        dirty.insert(dirty.end(), it->second.begin(), it->second.end());
      for (const Entity e : refreshes) {
        if (plugin.draws_entity(world, e)) {
          add(e);
          dirty.push_back(e);
        }
      }
      if (size_or_zoom_changed) {
        for (const Entity e : visible) {
          if (world.has<core::FixedScreenSize>(e) && plugin.draws_entity(world, e)) {
            add(e);
            dirty.push_back(e);
          }
        }
        sort_unique(dirty);
        zoom_case = true;
      }
    }
    const bool requested = internals(host).settings_changed_plugins.contains(std::string(id));
    const bool animating = plugin.is_animating();
    const bool camera_redraw = camera_changed && plugin.redraw_on_camera_change();
    const bool tool_redraw = (tool_state_changed && plugin.redraw_on_tool_state()) ||
                             (overlays_changed && plugin.draws_overlays());
    const bool pan_only = camera_changed && !animating && !requested && !tool_redraw && !plugin.redraw_on_camera_change();
    if (zoom_case) {
      for (const Entity e : plugin.refresh_on_zoom(world, visible, camera)) {
        if (plugin.draws_entity(world, e)) {
          add(e);
          dirty.push_back(e);
        }
      }
    }
    if (pan_only && plugin.prepare_on_pan()) {
      for (const Entity e : plugin_visible_entities(caches, id, visible)) {
        const PluginItems* entry = plugin_entry(caches, e, id);
        if (!entry || entry->items.empty()) dirty.push_back(e);
      }
    }
    // Also for a plugin that redraws what is shown: a preview can bring an entity into view
    // that the visible set, read from the stored bounds, does not hold.
    if (tool_state_changed) {
      for (const Entity e : interaction)
        if (plugin.draws_entity(world, e)) dirty.push_back(e);
      if (!interaction.empty()) {
        for (const Entity e : mine)
          if (has_ancestor_in(world, e, interaction_set)) dirty.push_back(e);
      }
    }
    // A full pass has every entity the plugin draws in `dirty` already: the visible ones would
    // come again only to be sorted out.
    if (tool_redraw && !dirty.empty() && !full_pass) {
      const auto more = plugin_visible_entities(caches, id, visible);
      dirty.insert(dirty.end(), more.begin(), more.end());
    }
    if (dirty.empty()) {
      if (!camera_redraw && !animating && !requested && !tool_redraw) {
        result.timings.gathering += host.now_ms() - gather_started;
        continue;
      }
      dirty = plugin_visible_entities(caches, id, visible);
      if (dirty.empty() && (animating || requested || tool_redraw) && !camera_changed)
        forget_plugin_items(caches, id, bounds_hold(id));
    }
    sort_unique(dirty);
    result.timings.gathering += host.now_ms() - gather_started;

    std::vector<DrawItem> items;
    const double prepare_started = host.now_ms();
    context.changed_within.clear();
    plugin.prepare(world, dirty, context, items);
    const double prepare_ms = host.now_ms() - prepare_started;
    result.timings.prepare += prepare_ms;
    result.stats.push_back({id, prepare_ms, static_cast<std::uint32_t>(dirty.size()),
                            static_cast<std::uint32_t>(items.size())});
    if (requested) internals(host).settings_changed_plugins.erase(std::string(id));
    if (dirty.empty() && items.empty()) {
      if (plugin.clear_when_idle()) forget_plugin_items(caches, id, bounds_hold(id));
      continue;
    }
    const double cache_started = host.now_ms();
    if (plugin.items_need_order_keys()) {
      for (DrawItem& item : items) {
        if (item.layer == core::kNormalLayer) apply_order_key(item, draw_order_key(world, item.entity, tool_state));
      }
    } else {
      // Held per plugin, not under its entity: the entity only names them.
      std::vector<DrawItem> chrome;
      std::erase_if(items, [&](const DrawItem& item) {
        if (!is_held_item(item)) return false;
        chrome.push_back(item);
        return true;
      });
      auto& held = caches.chrome[id];
      if (held != chrome) {
        caches.damage.add_items(held, bounds_hold(id));
        caches.damage.add_items(chrome, bounds_hold(id));
        held = std::move(chrome);
        caches.chrome_changed = true;
      }
    }
    // Group by entity, keeping each entity's item order.
    const auto by_entity = [](const DrawItem& a, const DrawItem& b) { return a.entity < b.entity; };
    if (!std::ranges::is_sorted(items, by_entity)) std::stable_sort(items.begin(), items.end(), by_entity);
    // Both sides are in order now: the keys are their merge.
    std::vector<Entity> keys;
    keys.reserve(dirty.size() + items.size());
    std::ranges::merge(dirty, items | std::views::transform(&DrawItem::entity), std::back_inserter(keys));
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    auto at = items.begin();
    const bool hold = bounds_hold(id);
    for (const Entity e : keys) {
      auto end = std::find_if(at, items.end(), [&](const DrawItem& item) { return item.entity != e; });
      if (at != items.end() && at->entity != e) end = at;  // this key has no items
      caches.changed_entities.insert(e);
      // A despawned entity keeps no entry: nothing would ever remove it again.
      if (!world.alive(e)) {
        at = end;
        continue;
      }
      auto& entries = caches.item_cache[e];
      auto entry = std::find_if(entries.begin(), entries.end(), [&](const PluginItems& p) { return p.plugin_id == id; });
      if (entry == entries.end()) {
        entry = entries.insert(entries.end(), PluginItems{id, {}});
        caches.plugins_with_items.insert(id);
      }
      if (const auto within = context.changed_within.find(e);
          hold && within != context.changed_within.end() && std::ranges::equal(entry->items, std::span(at, end))) {
        // The same items, with new pixels in parts of them: those parts alone are repainted.
        for (const scene::DrawBounds& b : within->second) caches.damage.add(b);
      } else {
        // What it drew and what it draws now are both repainted.
        caches.damage.add_items(entry->items, hold);
        caches.damage.add_items(std::span(at, end), hold);
      }
      entry->items.assign(at, end);
      for (auto it = at; it != end; ++it) {
        if (touches(view, it->bounds)) {
          extra_visible.push_back(e);
          break;
        }
      }
      at = end;
    }
    result.timings.cache_update += host.now_ms() - cache_started;
  }
  result.timings.plugin_loop = host.now_ms() - loop_started;

  // They and their parts take their new keys here, the items of every plugin that leaves its
  // keys to the host alike: some of an entity's items may have been prepared for another change.
  if (!relevelled.empty()) {
    sort_unique(relevelled);
    std::vector<std::string_view> keyed;
    for (const auto& plugin : host.render_plugins())
      if (plugin->items_need_order_keys()) keyed.push_back(plugin->id());
    const auto rekey = [&](Entity e) {
      auto it = caches.item_cache.find(e);
      if (it == caches.item_cache.end()) return;
      const DrawOrderKey key = draw_order_key(world, e, tool_state);
      for (PluginItems& entry : it->second) {
        if (std::ranges::find(keyed, entry.plugin_id) == keyed.end()) continue;
        for (DrawItem& item : entry.items) {
          if (keeps_plugin_keys(item)) continue;
          caches.damage.add_items(std::span(&item, 1), bounds_hold(entry.plugin_id));
          apply_order_key(item, key);
        }
      }
      caches.changed_entities.insert(e);
    };
    for (const Entity e : relevelled) rekey(e);
    walk_descendants(caches, relevelled, rekey);
  }
  std::shared_ptr<const EntitySet> extended = visible_set;
  if (std::ranges::any_of(extra_visible, [&](Entity e) { return !visible.contains(e); })) {
    auto more = std::make_shared<EntitySet>(visible);
    more->insert(extra_visible.begin(), extra_visible.end());
    extended = std::move(more);
  }
  // A restacked entity keeps its items but is drawn in another order among its neighbours.
  for (const auto type : {ecs::component_id<core::ZIndex>(), ecs::component_id<core::ZOrder>(),
                           ecs::component_id<core::LocalZ>()}) {
    const auto* set = changed_of(tracker, type);
    if (!set || full_pass) continue;
    for (const Entity e : *set) {
      auto it = caches.item_cache.find(e);
      if (it == caches.item_cache.end()) continue;
      for (const PluginItems& entry : it->second) caches.damage.add_items(entry.items, bounds_hold(entry.plugin_id));
    }
  }
  choose_shown_chrome(caches, view);
  t = host.now_ms();
  auto [batches, count] = build_draw_batches(caches, world, tool_state, extended, full_pass);
  result.timings.draw_list = host.now_ms() - t;
  result.batch_count = batches.size();
  result.batches = std::move(batches);
  result.item_count = count;
  result.extended_visible = std::move(extended);
  result.damage = std::exchange(caches.damage, {});
  caches.render_count += 1;
  internals(host).refresh_requests.insert(internals(host).refresh_requests.end(), context.refresh_requests.begin(),
                               context.refresh_requests.end());
  // Plugin updates and world systems ran after the stacking upkeep; their
  // changes leave the tracker at the frame's end.
  note_late_stacking_changes(host);
  result.timings.total = host.now_ms() - started;
  return result;
}

}  // namespace tarvel::renderer
