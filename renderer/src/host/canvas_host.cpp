/*
 * Builds a host around a plugin set, gives it a render backend and opens a board in it.
 * create_canvas_host splits the set: render plugins go to the internals, tools to the tool
 * manager, and what is left is shared by the internals and the world. Plugins can set up GPU
 * resources only once a backend with a target is in place, so init_plugins_gpu runs right after
 * set_render_backend. host_set_up spawns the board's entities before it places the camera, because
 * fitting the content needs their bounds.
 */
#include "tarvel/renderer/host/canvas_host.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/renderer_init.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "internals.hpp"

namespace tarvel::renderer {

CanvasHost::CanvasHost() : internals_(std::make_unique<HostInternals>()) {}
// Defaulted here, where internals.hpp makes HostInternals a complete type; unique_ptr needs that
// to delete it.
CanvasHost::~CanvasHost() = default;

const std::shared_ptr<scene::PluginSet>& CanvasHost::plugin_set() const { return internals_->plugin_set; }
std::span<const std::unique_ptr<scene::RenderPlugin>> CanvasHost::render_plugins() const {
  return internals_->render_plugins;
}
// Null until set_render_backend has been given a backend.
RenderBackend* CanvasHost::backend() { return internals_->backend.get(); }
const RenderBackend* CanvasHost::backend() const { return internals_->backend.get(); }
const core::Camera& CanvasHost::render_camera() const { return internals_->render_camera; }
std::uint8_t CanvasHost::pending_gesture() const { return internals_->pending_gesture; }
const std::vector<HostEvent>& CanvasHost::queued_events() const { return internals_->event_queue; }
const RenderCaches& CanvasHost::render_caches() const { return internals_->render_caches; }

HostInternals& internals(CanvasHost& host) { return *host.internals_; }
const HostInternals& internals(const CanvasHost& host) { return *host.internals_; }

std::unique_ptr<CanvasHost> create_canvas_host(scene::PluginSet set) {
  auto owned = std::make_unique<CanvasHost>();
  CanvasHost& host = *owned;
  auto shared = std::make_shared<scene::PluginSet>(std::move(set));
  HostInternals& in = internals(host);
  in.render_plugins = std::move(shared->render_plugins);
  // A moved-from vector holds unspecified contents, so it is emptied before the set is shared.
  shared->render_plugins.clear();
  in.render_plugin_index.clear();
  for (std::size_t i = 0; i < in.render_plugins.size(); ++i) {
    in.render_plugin_index.emplace(std::string(in.render_plugins[i]->id()), i);
  }
  for (auto& tool : shared->tools) host.tool_manager.register_tool(std::move(tool));
  shared->tools.clear();
  in.plugin_set = shared;
  host.world.resources().insert(std::shared_ptr<const scene::PluginSet>(shared));
  // A raw pointer into the shared set, which the internals keep alive through in.plugin_set.
  host.component_registry = &shared->components;
  return owned;
}

void set_render_backend(CanvasHost& host, std::unique_ptr<RenderBackend> backend) {
  internals(host).backend = std::move(backend);
}

void init_plugins_gpu(CanvasHost& host) {
  RenderTarget* target = host.backend() ? host.backend()->target_mut() : nullptr;
  // Without a backend, or with one that has no target, the plugins are left as they are.
  if (!target) return;
  for (auto& p : host.render_plugins()) {
    const auto kinds = p->supported_backends();
    if (std::ranges::find(kinds, target->backend_kind) != kinds.end()) p->init_gpu(*target);
  }
  resize_plugin_targets(host, target->config.width, target->config.height);
}

std::string init_renderer_backend(CanvasHost& host, gpu::Device device, gpu::Queue queue, gpu::Instance instance,
                                  gpu::Adapter adapter, std::uint32_t width, std::uint32_t height,
                                  gpu::TextureFormat format, gpu::TextureUsage usage) {
  RenderTarget target =
      board_offscreen_target(std::move(instance), std::move(adapter), std::move(device), std::move(queue));
  // Sides are at least 1, so a 0 by 600 request becomes 1 by 600.
  target.config.width = std::max(width, 1u);
  target.config.height = std::max(height, 1u);
  target.config.format = format;
  target.config.usage = usage;
  auto backend = std::make_unique<GpuBackend>();
  backend->set_target(std::move(target));
  // Read before the move below, which leaves backend null.
  const std::string name = backend_kind_name(backend->kind());
  set_render_backend(host, std::move(backend));
  init_plugins_gpu(host);
  return name;
}

// Returns how many entities were really spawned, which can be fewer than the board lists: bad keys
// and failed spawns are passed over without stopping the load.
std::size_t host_set_up(CanvasHost& host, const BoardLoad& board, std::unique_ptr<RenderBackend> backend) {
  if (host.tool_manager.active().empty()) {
    host.tool_manager.set_active_tool("select", host.world, host.behaviors(), host.component_registry,
                                      &host.plugin_descriptors());
    emit_active_tool(host);
  }
  host.component_registry = &host.plugin_set()->components;
  resize_viewport(host, 1280, 720, 1.0f, 1280, 720);

  set_render_backend(host, std::move(backend));
  init_plugins_gpu(host);

  std::size_t spawned = 0;
  if (board.entities.is_object()) {
    std::vector<core::WorldCommand> spawns;
    for (const auto& [key, components] : board.entities.items()) {
      std::uint64_t id = 0;
      const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
      // The whole key must be a decimal id: "12" passes, "12a" stops before its end, and "", "-1"
      // or a number beyond 64 bits sets ec.
      if (ec != std::errc{} || end != key.data() + key.size() || !components.is_object()) continue;
      std::vector<utils::JsonBox> list;
      for (const auto& [ckey, value] : components.items()) {
        nlohmann::json c = value;
        // The key names the component type unless the value already carries its own; values that
        // are not objects pass through unchanged.
        if (c.is_object() && !c.contains("type")) c["type"] = ckey;
        list.emplace_back(std::move(c));
      }
      spawns.push_back(core::WorldCommand::Spawn{id, std::move(list)});
    }
    // The reservation sees the whole list before the first spawn is localised. Merging it into the
    // loop below would localise early spawns while later ids are still unreserved.
    core::reserve_spawn_entities(host.world, spawns);
    for (const auto& spawn : spawns) {
      auto local = core::localize_world_command(host.world, *host.component_registry, spawn);
      if (local && core::apply_world_command_core(*host.component_registry, host.world, *local)) ++spawned;
    }
  }
  set_host_setting(host, "grid", {{"gridType", board.grid_type}, {"backgroundColor", board.background_color}});

  if (board.saved_view) {
    host.camera_controller.x = board.saved_view->x;
    host.camera_controller.y = board.saved_view->y;
    // A zoom that is not a finite number would poison every later conversion;
    // the board opens at the default zoom instead.
    const float zoom = board.saved_view->zoom;
    host.camera_controller.zoom = std::isfinite(zoom) ? std::max(zoom, 0.01f) : 1.0f;
    sync_camera(host);
    request_redraw(host);
  } else if (auto bounds = board_content_bounds(host);
             bounds && host.render_camera().viewport_width >= 1 && host.render_camera().viewport_height >= 1) {
    // A floor of 1 keeps a flat or single-point content from dividing by zero. For content of 2000
    // by 500 in a 1280 by 720 viewport, the ratios are 0.64 and 1.44; the smaller one times 0.9
    // gives a zoom of 0.576 before the clamp, leaving a margin around the content.
    const float w = std::max(bounds->max_x - bounds->min_x, 1.0f);
    const float h = std::max(bounds->max_y - bounds->min_y, 1.0f);
    const float zoom = std::clamp(
        std::min(host.render_camera().viewport_width / w, host.render_camera().viewport_height / h) * 0.9f,
        core::kMinCameraZoom, core::kMaxCameraZoom);
    set_camera(host, (bounds->min_x + bounds->max_x) / 2, (bounds->min_y + bounds->max_y) / 2, zoom);
  }
  return spawned;
}

}  // namespace tarvel::renderer
