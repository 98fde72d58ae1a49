/*
 * Turns a board's inputs into a canvas host: the host is created with its plugins, given a
 * viewport and a renderer backend, filled by applying the commands to its world, then given its
 * resources, settings and camera. The camera comes last because fitting it reads both the viewport
 * size and the content the commands spawned. The background grid is handled on both sides of the
 * apply step: a spawn is added before it when the commands have none, and grid entities are sent
 * to the bottom of the back layer after it.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/camera_flight.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/picture/budget.hpp"
#include "tarvel/desktop/board/loading.hpp"
#include "tarvel/plugins/grid/renderer.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/renderer_init.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/utils/log.hpp"
#include "log_targets.hpp"

namespace tarvel::desktop::board {

namespace {


// Counts only a Spawn with a component object whose "type" is the string "grid"; components of
// another shape are passed over, not treated as errors.
bool spawns_grid(const core::WorldCommand& command) {
  const auto* spawn = command.as<core::WorldCommand::Spawn>();
  if (!spawn) return false;
  return std::ranges::any_of(spawn->components, [](const utils::JsonBox& c) {
    const nlohmann::json& j = c.get();
    if (!j.is_object()) return false;
    auto it = j.find("type");
    return it != j.end() && it->is_string() && it->get_ref<const std::string&>() == "grid";
  });
}

// A stable id from the world's floor that no initial command names.
std::uint64_t unused_stable_id(core::World& world, std::span<const core::WorldCommand> commands) {
  std::unordered_set<std::uint64_t> used;
  used.reserve(commands.size());
  for (const auto& c : commands) used.insert(c.entity());
  // Steps up from the floor past the ids in use: with a floor of 5 and commands naming 5 and 6,
  // the result is 7.
  std::uint64_t id = world.refresh_entity_id_floor();
  while (used.contains(id)) ++id;
  return id;
}

void add_background_grid(core::World& world, std::vector<core::WorldCommand>& commands) {
  if (std::ranges::any_of(commands, spawns_grid)) return;
  core::WorldCommand::Spawn grid{unused_stable_id(world, commands), {}};
  grid.components.emplace_back(nlohmann::json{{"type", "grid"}});
  grid.components.emplace_back(nlohmann::json{{"type", "bounds"}, {"size", {10000000.0, 10000000.0}}});
  grid.components.emplace_back(nlohmann::json{{"type", "layer.back"}});
  // Goes in front, so the grid is applied before the board's own commands.
  commands.insert(commands.begin(), core::WorldCommand(std::move(grid)));
}

// Frames sit in the back layer at z -1000, below the z 0 the layer marker gives the grid:
// the grid, which paints the opaque background, goes under everything in its layer.
void put_grids_behind_everything(core::World& world) {
  // Gathered first, since inserting a ZIndex while the view is being walked could change storage
  // under the iteration.
  std::vector<core::Entity> grids;
  world.view<plugin_grid::components::Grid>().each(
      [&](core::Entity e, plugin_grid::components::Grid&) { grids.push_back(e); });
  for (const core::Entity e : grids) {
    const core::ZIndex bottom{std::numeric_limits<std::int32_t>::min(), core::kBackLayer};
    if (core::ZIndex* z = world.get_mut<core::ZIndex>(e)) {
      *z = bottom;
      // The write above goes through a plain pointer, so the tracker is told of it explicitly.
      world.tracker().mark_changed<core::ZIndex>(e);
    } else {
      (void)world.insert(e, bottom);
    }
  }
}

// Render plugins that load assets (fonts, pictures) run their loads on the board's runtime;
// every picture they hold comes out of the board's one picture budget.
scene::PluginSet with_board_runtime(scene::PluginSet set, utils::tasks::Runtime* runtime) {
  const auto pictures = std::make_shared<picture::PictureBudget>();
  for (auto& plugin : set.render_plugins) {
    if (plugin) plugin->attach_picture_budget(pictures);
  }
  // Without a runtime the plugins still keep the picture budget attached above.
  if (runtime == nullptr) return set;
  for (auto& plugin : set.render_plugins) {
    if (plugin) plugin->attach_runtime(runtime);
  }
  return set;
}

void apply_initial_commands(renderer::CanvasHost& host, std::vector<core::WorldCommand> commands) {
  const core::ComponentRegistry& registry = *host.component_registry;
  // Needs the whole list intact, so it runs before the loop, which moves the commands out one by
  // one.
  core::reserve_spawn_entities(host.world, commands);
  for (auto& command : commands) {
    auto local = core::localize_world_command(host.world, registry, std::move(command));
    if (!local) continue;
    // Despawns don't reach apply_world_command_core: they go through the entity tree call, and
    // bits that form no entity are ignored.
    if (const auto* despawn = local->as<core::WorldCommand::Despawn>()) {
      if (auto e = ecs::Entity::from_bits(despawn->entity)) core::despawn_entity_tree(host.world, registry, *e);
      continue;
    }
    // A failed command is logged and the loop goes on, so one bad command doesn't cost the rest of
    // the board.
    if (auto applied = core::apply_world_command_core(registry, host.world, *local); !applied) {
      utils::log(utils::LogLevel::Warn, kLoadingLogTarget, "apply_command failed: " + applied.error().debug_string());
    }
  }
}

void place_camera(renderer::CanvasHost& host, const std::optional<SavedView>& saved) {
  if (!saved) {
    fit_camera_to_content(host);
    return;
  }
  // A saved zoom of zero or below becomes 0.01. Unlike the fit, this path sets no upper limit.
  const float zoom = std::max(saved->zoom, 0.01f);
  auto& c = host.camera_controller;
  // Each value and its to_ counterpart are set equal, leaving the controller no gap between them
  // to close.
  c.x = c.to_x = saved->x;
  c.y = c.to_y = saved->y;
  c.zoom = c.to_zoom = zoom;
  renderer::sync_camera(host);
  renderer::request_redraw(host);
}

}  // namespace

void fit_camera_to_content(renderer::CanvasHost& host) {
  const auto bounds = renderer::board_content_bounds(host);
  const float vw = host.render_camera().viewport_width;
  const float vh = host.render_camera().viewport_height;
  // With no content bounds, or a viewport side under 1, the camera stays where it is.
  if (!bounds || vw < 1.0f || vh < 1.0f) return;
  // At least 1 on each side, so content that is a point or a flat line doesn't cause a division by
  // zero.
  const float w = std::max(bounds->max_x - bounds->min_x, 1.0f);
  const float h = std::max(bounds->max_y - bounds->min_y, 1.0f);
  // The tighter axis decides and 0.9 leaves a margin: an 800 by 600 viewport over 1600 by 600
  // content gives min(0.5, 1) * 0.9 = 0.45 before the clamp.
  const float zoom = std::clamp(std::min(vw / w, vh / h) * 0.9f, core::kMinCameraZoom, core::kMaxCameraZoom);
  renderer::set_camera(host, (bounds->min_x + bounds->max_x) * 0.5f, (bounds->min_y + bounds->max_y) * 0.5f, zoom);
}

BoardScene build_board_scene(BoardSceneInputs in) {
  // Declared before everything else, so the local set stays entered until the function returns.
  std::optional<utils::tasks::LocalSet::Enter> enter;
  if (in.local_set) enter.emplace(*in.local_set);

  std::unique_ptr<renderer::CanvasHost> host = renderer::create_canvas_host(with_board_runtime(composition::default_plugin_set(), in.runtime));
  if (host->tool_manager.active().empty()) {
    host->tool_manager.set_active_tool("select", host->world, host->behaviors(), host->component_registry,
                                       &host->plugin_descriptors());
    renderer::emit_active_tool(*host);
  }
  // Must precede place_camera, whose fit does nothing without a viewport size.
  renderer::resize_viewport(*host, kStartSurfaceWidth, kStartSurfaceHeight, 1.0f, kStartSurfaceWidth,
                            kStartSurfaceHeight);

  const std::string backend = renderer::init_renderer_backend(
      *host, std::move(in.device), std::move(in.queue), std::move(in.instance), std::move(in.adapter),
      kStartSurfaceWidth, kStartSurfaceHeight, gpu::TextureFormat::Rgba8UnormSrgb,
      gpu::TextureUsage::RenderAttachment);
  if (utils::log_enabled(utils::LogLevel::Debug)) {
    utils::log(utils::LogLevel::Debug, "tarvel_renderer", "Renderer backend = " + backend);
  }

  // These three keep their order: the added grid is itself one of the commands, and its entity can
  // get a new z only once it has been spawned.
  add_background_grid(host->world, in.commands);
  apply_initial_commands(*host, std::move(in.commands));
  put_grids_behind_everything(host->world);
  core::PresignedUrlMap urls;
  urls.entries.insert(in.object_urls.begin(), in.object_urls.end());
  renderer::insert_host_resource(*host, std::move(urls));
  renderer::set_host_setting(*host, "grid",
                             {{"gridType", in.grid_type}, {"backgroundColor", in.background_color}});
  if (!in.board_id.empty())
    renderer::set_host_setting(*host, "link", {{"currentOrigin", in.link_origin}, {"currentBoardId", in.board_id}});
  place_camera(*host, in.saved_view);

  BoardScene out;
  // Read before the next line moves the host away.
  out.plugins = host->plugin_set();
  out.host = std::move(host);
  return out;
}

}  // namespace tarvel::desktop::board
