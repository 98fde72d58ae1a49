#include <algorithm>
#include <any>
#include <iterator>
#include <string>
#include <utility>

#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/element_behaviors_resource.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/renderer/host/drag_cache.hpp"
#include "tarvel/renderer/host/picture_shift.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/runtime/frame_loop.hpp"
#include "tarvel/renderer/tools/select_state.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/stop.hpp"
#include "host/internals.hpp"

namespace tarvel::renderer {
namespace {

constexpr int kClosureRounds = 16;

std::vector<Entity> sorted(const std::unordered_set<Entity>& set) {
  std::vector<Entity> out(set.begin(), set.end());
  std::ranges::sort(out, {}, [](Entity e) { return e.to_bits(); });
  return out;
}

// A NaN never equals itself, so a NaN camera always counts as moved.
bool same_camera(const BoardCameraKey& k, const core::Camera& c) { return k.x == c.x && k.y == c.y && k.zoom == c.zoom; }

bool same_view(const std::optional<core::CameraView>& a, const core::CameraView* b) {
  if (a.has_value() != (b != nullptr)) return false;
  if (!b) return true;
  return a->zoom == b->zoom && a->x == b->x && a->y == b->y && a->half_width == b->half_width &&
         a->half_height == b->half_height;
}

template <class Pred>
bool any_plugin(const CanvasHost& host, Pred&& pred) {
  return std::ranges::any_of(host.render_plugins(), [&](const auto& p) { return pred(*p); });
}

bool outside(const core::ChangeSet& set, const std::unordered_set<Entity>& live) {
  return std::ranges::any_of(set, [&](Entity e) { return !live.contains(e); });
}

// Step 3: the entities that must not come from the static picture this frame.
std::unordered_set<Entity> live_set(CanvasHost& host, core::World& world, const core::ToolState& state,
                                    bool camera_moving) {
  FrameLoopState& fl = internals(host).frame_loop;
  const bool drag = state.drag_texture_requested;
  std::unordered_set<Entity> live;
  if (drag && !state.selection.empty()) {
    live.insert(state.selection.begin(), state.selection.end());
  } else {
    for (const auto& [e, t] : state.preview_transforms) live.insert(e);
  }
  close_over_children(world, live);
  if (state.selection.empty()) {
    if (const auto* target = world.resources().get<core::PointerTargetState>();
        target && target->target.generation() != 0) {
      const Entity e = target->target;
      if (any_plugin(host, [&](const scene::RenderPlugin& p) { return p.tracks_hover(world, e); })) {
        std::unordered_set<Entity> hovered{e};
        close_over_children(world, hovered);
        live.insert(hovered.begin(), hovered.end());
      }
    }
  }
  if (!drag) {
    fl.persistent_drag_set.clear();
  } else if (!fl.persistent_drag_set.empty()) {
    live.insert(fl.persistent_drag_set.begin(), fl.persistent_drag_set.end());
    close_over_children(world, live);
  }
  const bool breaks = drag && std::ranges::any_of(state.preview_transforms, [&](const auto& entry) {
                        return any_plugin(host, [&](const scene::RenderPlugin& p) {
                          return p.breaks_drag_cache(world, entry.first);
                        });
                      });
  if (camera_moving || !state.editing.empty() || breaks || fl.persistent_drag_set.size() > kMaxPersistentDragSet) {
    live.clear();
  }
  return live;
}

// Pictures of one size, clear colour and scale, in any texture.
bool same_kind(const BoardPicture& a, const BoardPicture& b) {
  return a.width == b.width && a.height == b.height && a.clear.r == b.clear.r && a.clear.g == b.clear.g &&
         a.clear.b == b.clear.b && a.clear.a == b.clear.a && a.scale_factor == b.scale_factor;
}

bool same_picture(const BoardPicture& a, const BoardPicture& b) {
  return a.texture && a.texture == b.texture && same_kind(a, b);
}

// Whether every plugin this frame draws items of says where they draw. One that animates them
// without preparing them again (a clock in its shader) says it does not, and its items then draw
// whole frames; previews, the other way to draw, change with the tool state, which draws whole.
bool bounded_frame(const CanvasHost& host, std::span<const scene::DrawBatch> batches) {
  std::string_view last;
  for (const scene::DrawBatch& batch : batches) {
    if (batch.plugin_id == last) continue;
    last = batch.plugin_id;
    auto it = internals(host).render_plugin_index.find(std::string(batch.plugin_id));
    if (it == internals(host).render_plugin_index.end() || it->second >= host.render_plugins().size()) continue;
    if (!host.render_plugins()[it->second]->item_bounds_hold_pixels()) return false;
  }
  return true;
}

}  // namespace

bool drag_cache_outside_change(const core::ChangeTracker& tracker, const std::unordered_set<Entity>& live) {
  return tracker.everything_changed || outside(tracker.despawned, live) || outside(tracker.spawned, live) ||
         outside(tracker.changed, live);
}

void close_over_children(core::World& world, std::unordered_set<Entity>& set) {
  if (set.empty()) return;
  std::vector<std::pair<Entity, Entity>> links;  // (entity, the member it names)
  world.view<core::Parent>().each([&](Entity e, core::Parent& p) { links.emplace_back(e, p.entity); });
  world.view<core::Follower>().each([&](Entity e, core::Follower& f) { links.emplace_back(e, f.leader); });
  for (int round = 0; round < kClosureRounds; ++round) {
    std::vector<Entity> added;
    for (const auto& [e, named] : links) {
      if (!set.contains(e) && set.contains(named)) added.push_back(e);
    }
    if (added.empty()) break;
    set.insert(added.begin(), added.end());
  }
}

FrameReport run_frame(CanvasHost& host, core::World& world, const core::Camera& camera, core::ToolState& state,
                      float scale_factor, const gpu::TextureView& target_view, std::uint32_t width,
                      std::uint32_t height) {
  FrameLoopState& fl = internals(host).frame_loop;
  FrameReport report;

  // 1. Target.
  RenderTarget* target = host.backend() ? host.backend()->target_mut() : nullptr;

  // 2. Camera settle: the frame of a camera change and the two after it draw everything.
  bool camera_moving = true;
  if (!fl.last_board_camera || !same_camera(*fl.last_board_camera, camera)) {
    fl.camera_settle_frames = 2;
  } else if (fl.camera_settle_frames > 0) {
    --fl.camera_settle_frames;
  } else {
    camera_moving = false;
  }

  // 3. Live set L; its copy starts the moving set K.
  std::unordered_set<Entity> live = live_set(host, world, state, camera_moving);
  fl.last_board_camera = BoardCameraKey{camera.x, camera.y, camera.zoom};
  std::unordered_set<Entity> moving = live;
  if (!live.empty()) {
    for (Entity e : collect_active_entities(host)) live.insert(e);
  }

  // 4. Moving set K: only what some plugin tracks.
  std::erase_if(moving, [&](Entity e) {
    return !any_plugin(host, [&](const scene::RenderPlugin& p) { return p.tracks_hover(world, e); });
  });
  const std::vector<Entity> moving_list = sorted(moving);

  // 5. Blit resources.
  if (!live.empty() && target) ensure_drag_blit_resources(host, *target, width, height);

  // 6. Cache decision.
  const core::ChangeTracker& tracker = world.tracker();
  DragCache& cache = internals(host).render_caches.drag;
  const std::vector<Entity> live_list = sorted(live);
  bool use_cache = false;
  bool capture = false;
  DragCache::StaticKey key;
  if (!live.empty()) {
    key = DragCache::StaticKey{live_list, camera.x, camera.y, std::max<std::uint32_t>(width, 1),
                               std::max<std::uint32_t>(height, 1), camera.zoom};
    bool steady = state.drag_texture_requested;
    if (live_list == fl.live_key) {
      if (fl.live_key_frames < 255) ++fl.live_key_frames;
      steady = steady || fl.live_key_frames >= 4;
    } else {
      fl.live_key = live_list;
      fl.live_key_frames = 1;
    }
    const bool key_equal = cache.static_key && *cache.static_key == key;
    use_cache = steady || (cache.static_valid && cache.static_texture && key_equal);
    capture = !key_equal || !cache.static_valid || !cache.static_texture;
  }

  // 7. Update phase.
  const double t0 = host.now_ms();
  if (!fl.world_attached) {
    for (auto& p : host.render_plugins()) p->attach_world(world);
    fl.world_attached = true;
  }
  if (internals(host).full_refresh_frames > 0) {
    --internals(host).full_refresh_frames;
    world.tracker().everything_changed = true;
  }
  const auto* view = world.resources().get<core::CameraView>();
  const bool view_changed = !same_view(fl.view_snapshot, view);
  // Parts sized for the screen (a note's reaction badges) are laid out by the world systems
  // for the zoom: a new zoom runs them, a pan alone does not.
  const bool zoom_changed = view != nullptr && fl.view_snapshot.has_value() && !(fl.view_snapshot->zoom == view->zoom);
  fl.view_snapshot = view ? std::optional(*view) : std::nullopt;
  // Hover-driven plugins (the button's hover colour) follow the pointer target
  // with the view still: its change asks them as a view change does.
  const auto* pointer = world.resources().get<core::PointerTargetState>();
  const std::optional<Entity> pointer_target = pointer ? std::optional(pointer->target) : std::nullopt;
  const bool target_changed = pointer_target != fl.pointer_target_snapshot;
  fl.pointer_target_snapshot = pointer_target;
  const bool ask = view_changed || target_changed;
  const bool clean = tracker.change_tracker_is_clean();
  bool run = ask ? (!clean || any_plugin(host, [](const scene::RenderPlugin& p) { return p.wants_update(); })) : !clean;
  // A setting that no render plugin owns (the voting) still changes what a world system shows.
  const bool settings_changed = std::exchange(internals(host).settings_changed, false);
  if (!run) {
    run = zoom_changed || settings_changed || !internals(host).settings_changed_plugins.empty() ||
          any_plugin(host, [](const scene::RenderPlugin& p) { return p.is_animating(); });
  }
  if (run) {
    for (auto& plugin : host.render_plugins()) {
      scene::RenderPlugin& p = *plugin;
      const auto watched_changed = [&] {
        for (const auto type : p.watched_component_types()) {
          const auto* set = tracker.tracker_set_for_type(type);
          if (set && !set->empty()) return true;
        }
        return false;
      };
      const bool update = (ask && p.wants_update()) || !tracker.despawned.empty() ||
                          internals(host).settings_changed_plugins.contains(std::string(p.id())) || p.is_animating() ||
                          !tracker.fully_changed.empty() || watched_changed();
      if (!update) continue;
      // The program is ending: the frame is not drawn, so the passes left are not run.
      if (utils::stop_check_now()) return report;
      auto& caches = internals(host).render_caches.world;
      auto listed = caches.plugin_entity_lists.find(p.id());
      if (listed == caches.plugin_entity_lists.end()) {
        std::vector<Entity> list;
        if (auto it = caches.plugin_entities.find(p.id()); it != caches.plugin_entities.end())
          list.assign(it->second.begin(), it->second.end());
        listed = caches.plugin_entity_lists.emplace(p.id(), std::move(list)).first;
      }
      const std::vector<Entity>& entities = listed->second;
      const double start = host.now_ms();
      p.update_world(world, entities);
      perf_line("plugin.update_world", host.now_ms() - start,
                [&] { return "plugin=" + std::string(p.id()) + " entities=" + std::to_string(entities.size()); });
    }
    if (host.plugin_set()) {
      auto& systems = host.plugin_set()->world_systems;
      world.resources().get_or_insert_with<core::ElementBehaviorsResource>([] {
        return core::ElementBehaviorsResource{};
      }).entries = host.behaviors();
      for (std::size_t i = 0; i < systems.size(); ++i) {
        if (utils::stop_check_now()) return report;
        const double start = host.now_ms();
        systems[i]->run(world, state);
        perf_line("late_world_system", host.now_ms() - start, [&] {
          return "index=" + std::to_string(i) + " type=alloc::boxed::Box<dyn tarvel_core::systems::WorldSystem>";
        });
      }
    }
    perf_line("update_plugins_world", host.now_ms() - t0,
              [&] { return "plugins=" + std::to_string(host.render_plugins().size()); });
  }

  // A change outside the live set, a plain component change (a remote edit) or one the update
  // phase wrote (a plugin animating its children, a flip card's squash), would otherwise stay
  // invisible behind the static picture: it is taken again. Asked once the update has run.
  if (!live.empty() && !capture) capture = drag_cache_outside_change(tracker, live);

  // 8. Render.
  if (utils::stop_check_now()) return report;
  report.render = render_world(host, world, camera, target, state, scale_factor);
  const double t7 = host.now_ms();

  if (!use_cache) {
    // 9. Every batch into the target.
    cache.static_valid = false;
    tools::set_select_drag_texture_ready(state);
    gpu::Color clear{1.0, 1.0, 1.0, 1.0};
    if (host.backend()) {
      const std::any concrete = host.backend()->as_any();
      if (const auto* gpu_backend = std::any_cast<GpuBackend*>(&concrete)) clear = (*gpu_backend)->clear_color();
    }
    // A frame whose changes all have bounds repaints, over the picture its texture holds, what
    // changed since that picture was drawn. A picture drawn with another camera is moved by its
    // own offset when that keeps it exact; failing this texture's own, another texture's is copied.
    const gpu::Texture texture = target_view ? target_view.texture() : gpu::Texture{};
    BoardPicture picture{texture, width, height, clear, scale_factor, camera, {}};
    const FrameDamage& frame_damage = report.render.damage;
    auto kept = std::ranges::find_if(fl.pictures, [&](const BoardPicture& p) { return same_picture(p, picture); });
    const auto shift_from = [&](const BoardPicture& p) -> std::optional<PixelShift> {
      if (!texture || p.since.whole() || !same_kind(p, picture)) return std::nullopt;
      return quad_aligned_shift(p.camera, camera, width, height);
    };
    // The picture the least is uncovered of, this texture's own among equals (it needs no copy).
    const BoardPicture* source = nullptr;
    PixelShift shift;
    std::uint64_t least = 0;
    const auto consider = [&](const BoardPicture& p) {
      const auto moved = shift_from(p);
      if (!moved) return;
      std::uint64_t area = 0;
      for (const PixelRect& r : exposed_pixels(*moved, width, height)) area += r.area();
      if (source && area >= least) return;
      source = &p, shift = *moved, least = area;
    };
    if (kept != fl.pictures.end()) consider(*kept);
    for (auto it = fl.pictures.rbegin(); it != fl.pictures.rend(); ++it)
      if (it->texture != texture) consider(*it);
    std::vector<PixelRect> repaint;
    bool keep = false;
    gpu::Texture from;
    if (target && source && !frame_damage.whole()) {
      FrameDamage total = source->since;
      total.merge(frame_damage);
      const bool copied = source->texture != texture || shift != PixelShift{};
      // A picture that lacks nothing is kept whoever's items the view holds.
      if ((!total.empty() || shift != PixelShift{}) && !bounded_frame(host, report.render.batches)) total.set_whole();
      if (!total.whole()) {
        repaint = damage_pixels(total, camera, width, height);
        std::ranges::copy(exposed_pixels(shift, width, height), std::back_inserter(repaint));
        keep = repaint_pays(repaint, width, height) && prepare_repaint(host, *target, clear) &&
               (!copied || prepare_picture_shift(host, *target, source->texture, texture));
      }
      if (keep && copied) from = source->texture;
      if (!keep) repaint.clear();
    }
    // The other pictures fall behind by this frame's changes; this texture's is replaced.
    if (kept != fl.pictures.end()) fl.pictures.erase(kept);
    for (BoardPicture& p : fl.pictures) p.since.merge(frame_damage);
    std::erase_if(fl.pictures, [](const BoardPicture& p) { return p.since.whole(); });
    bool drawn = false;
    if (keep && repaint.empty() && !from) {
      drawn = true;  // nothing in view changed since: the texture shows this frame already
    } else {
      FrameSlot slot;
      store_frame(slot, keep ? begin_kept_texture_frame(host, target, target_view, width, height)
                             : begin_texture_frame(target, target_view, width, height, clear));
      if (slot && slot->has_value() && target) {
        if (from && (**slot).encoder) encode_picture_shift(host, *(**slot).encoder, from, texture, shift);
        // A copied picture that lacks nothing is drawn by the copy alone.
        if (!keep || !repaint.empty())
          report.draw_count = merged_board_pass(host, *host.backend(), **slot, report.render.batches, camera, state,
                                                scale_factor, true, repaint);
        report.repainted = repaint;
        // A frame that never reached the queue is drawn again next frame.
        if (auto submitted = submit_frame(target->queue, std::move(**slot)); !submitted) {
          if (!fl.submit_failing) {
            utils::log(utils::LogLevel::Error, kRuntimeLogTarget,
                       "board frame submit failed: " + submitted.error().to_string());
          }
          fl.submit_failing = true;
          report.draw_count = 0;
          report.repainted.clear();
          request_redraw(host);
        } else {
          fl.submit_failing = false;
          drawn = true;
        }
      }
    }
    if (drawn && texture) {
      fl.pictures.push_back(std::move(picture));
      if (fl.pictures.size() > kMaxKeptPictures) fl.pictures.erase(fl.pictures.begin());
    }
  } else {
    // The composite writes its own picture.
    fl.pictures.clear();
    // 10. The drag cache's composite.
    CompositeInputs in;
    in.live = &live;
    in.moving = &moving;
    in.moving_list = moving_list;
    in.static_key = key;
    in.static_capture_needed = capture;
    in.batches = report.render.batches;
    in.camera = camera;
    in.scale_factor = scale_factor;
    in.target_view = target_view;
    in.width = width;
    in.height = height;
    report.draw_count = composite_cached_frame(host, in);
  }

  // 11. Close the frame.
  report.composite_ms = host.now_ms() - t7;
  if (target) {
    if (state.drag_texture_requested) {
      if (world.tracker().spawned.size() <= kMaxDragSpawnsPerFrame) {
        fl.persistent_drag_set.insert(world.tracker().spawned.begin(), world.tracker().spawned.end());
      }
    } else {
      fl.persistent_drag_set.clear();
    }
    core::ChangeTracker& t = world.tracker();
    t.changed.clear();
    t.fully_changed.clear();
    t.despawned.clear();
    t.spawned.clear();
    t.changed_by_type.clear();
    t.everything_changed = false;
  }
  return report;
}

}  // namespace tarvel::renderer
