#pragma once
// The real host with the animation plugin on the headless device for the benchmarks: documents
// delivered as a finished download would deliver them, elements spawned from their JSON, the
// plugin's clock set by the bench. A frame is the world pass, the board pass into a texture of
// the board's size and a wait for the device.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/apply_command.hpp"
#include "tarvel/plugins/animation/register.hpp"
#include "tarvel/plugins/animation/render_plugin.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/render_world.hpp"
#include "tarvel/renderer/host/renderer_init.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_animation::bench {

[[noreturn]] inline void set_up_failed(const std::string& what) {
  std::fprintf(stderr, "bench set-up failed: %s\n", what.c_str());
  std::exit(1);
}

struct BenchBoard {
  BenchBoard(std::uint32_t board_width, std::uint32_t board_height) : width(board_width), height(board_height) {
    auto created = gpu::Instance::create_headless();
    if (!created) set_up_failed(created.error().to_string());
    gpu::Instance instance = *created;
    gpu::Adapter adapter = instance.request_adapter();
    auto devices = adapter.request_device("lottie_bench_device");
    if (!devices) set_up_failed(devices.error().to_string());
    scene::PluginSet set = scene::plugin_set_new();
    register_animation(set, scene::Tools::without);
    host = renderer::create_canvas_host(std::move(set));
    auto backend = std::make_unique<renderer::GpuBackend>();
    renderer::RenderTarget target = renderer::board_offscreen_target(instance, adapter, devices->device, devices->queue);
    target.config.width = width;
    target.config.height = height;
    target.config.format = gpu::TextureFormat::Rgba8Unorm;
    backend->set_target(target);
    backend->set_clear_color(1.0, 1.0, 1.0, 1.0);
    renderer::set_render_backend(*host, std::move(backend));
    for (auto& plugin : host->render_plugins()) {
      plugin->init_gpu(*host->backend()->target_mut());
      plugin->attach_world(host->world);
      if (auto* found = dynamic_cast<AnimationRenderPlugin*>(plugin.get())) animation = found;
    }
    if (animation == nullptr) set_up_failed("no animation plugin");
    animation->set_clock([this] { return now; });
    auto texture = devices->device.create_texture(
        {.label = "board_texture",
         .size = {width, height, 1},
         .format = gpu::TextureFormat::Rgba8Unorm,
         .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopySrc});
    if (!texture) set_up_failed(texture.error().to_string());
    colour = std::move(*texture);
    camera = core::Camera{float(width), float(height), width / 2.0f, height / 2.0f, 1.0f};
  }

  void deliver(const std::string& path, std::string text) {
    animation->requested.insert(path);
    animation->loaded->borrow_mut()->push_back({path, std::move(text)});
  }

  core::Entity spawn(const nlohmann::json& component) {
    const core::Entity e = host->world.spawn_empty_entity();
    const utils::JsonBox components[] = {component};
    if (!core::spawn_world_command_core(host->plugin_set()->components, host->world, e, components)) {
      set_up_failed("element not spawned");
    }
    return e;
  }

  // As the program draws: the board's runtime attached, so pictures are drawn off the frame on
  // the picture workers; each drawing handed out is noted, with when it was handed out.
  void draw_off_frame() {
    animation->attach_runtime(&runtime);
    animation->picture_executor = noted(animation->picture_executor);
    animation->ahead_executor = noted(animation->ahead_executor);
  }
  PictureExecutor noted(PictureExecutor program) {
    return [program, back = back, handed = handed](std::function<void()> job) {
      {
        std::lock_guard lock(handed->mutex);
        if (!handed->first) handed->first = std::chrono::steady_clock::now();
      }
      program([job = std::move(job), back] {
        job();
        back->release();
      });
    };
  }

  // Waits for the drawings out and runs the frame that shows them (the clock kept); answers the
  // seconds from the first drawing handed out since the last call until that frame is done, or
  // none when nothing was handed out.
  std::optional<double> until_pixels() {
    std::optional<std::chrono::steady_clock::time_point> first;
    {
      std::lock_guard lock(handed->mutex);
      first = std::exchange(handed->first, std::nullopt);
    }
    while (animation->pictures_out() != 0) {
      back->acquire();
      (void)frame(0.0);
    }
    if (!first) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - *first).count();
  }

  // Every element shows the picture of its own frame.
  bool shows_its_frames() const {
    for (const auto& [path, instances] : animation->instances_by_path) {
      const auto ents = animation->entities_by_path.find(path);
      if (ents == animation->entities_by_path.end()) return false;
      for (std::size_t k = 0; k < instances.size() && k < ents->second.size(); ++k) {
        const auto p = animation->pictures.find(ents->second[k]);
        if (p == animation->pictures.end() || !p->second.texture || p->second.frame_index != instances[k].frame_index) {
          return false;
        }
      }
    }
    return true;
  }

  // One frame `ms` after the last; answers the number of items drawn.
  std::size_t frame(double ms = 1000.0 / 60.0) {
    now += ms;
    auto result = renderer::render_world(*host, host->world, camera, host->backend()->target_mut(), host->tool_state(), 1.0f);
    host->world.tracker() = {};
    auto f = renderer::begin_texture_frame(host->backend()->target(), colour.create_view(), width, height,
                                           {1.0, 1.0, 1.0, 1.0});
    if (!f) set_up_failed(f.error());
    (void)renderer::merged_board_pass(*host, *host->backend(), *f, result.batches, camera, host->tool_state(), 1.0f, true);
    (void)renderer::submit_frame(host->backend()->target()->queue, std::move(*f));
    host->backend()->target()->queue.wait_idle();
    std::size_t items = 0;
    for (const auto& batch : result.batches) items += batch.items.size();
    return items;
  }

  struct Handed {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> first;
  };
  std::shared_ptr<std::counting_semaphore<>> back = std::make_shared<std::counting_semaphore<>>(0);
  std::shared_ptr<Handed> handed = std::make_shared<Handed>();
  // The board's runtime, as the program makes it.
  utils::tasks::Runtime runtime{{.worker_threads = 2}};
  std::uint32_t width, height;
  utils::tasks::LocalSet local;
  utils::tasks::LocalSet::Enter enter{local};
  std::unique_ptr<renderer::CanvasHost> host;
  AnimationRenderPlugin* animation = nullptr;
  gpu::Texture colour;
  core::Camera camera;
  double now = 1000.0;
};

}  // namespace tarvel::plugin_animation::bench
