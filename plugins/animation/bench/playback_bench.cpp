// 100 animation elements in view (the palette's five files, twenty elements each) on the real host
// and the headless device: a frame of the board while they all play, against the same board with
// every element paused, its frame forced by a camera nudge so that the same instances are drawn.
// A frame is the world pass, the board pass into a 1280 × 720 texture and a wait for the device;
// the plugin's clock moves 1/60 s a frame. Compare real time (llvmpipe draws on its own threads).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvel/core/apply_command.hpp"
#include "tarvel/plugins/animation/register.hpp"
#include "tarvel/plugins/animation/render_plugin.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/render_world.hpp"
#include "tarvel/renderer/host/renderer_init.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace {

using namespace tarvel;

constexpr std::uint32_t kBoardWidth = 1280;
constexpr std::uint32_t kBoardHeight = 720;

[[noreturn]] void set_up_failed(const std::string& what) {
  std::fprintf(stderr, "bench set-up failed: %s\n", what.c_str());
  std::exit(1);
}

std::string read_palette_file(const std::string& name) {
  std::ifstream in(std::string(TARVEL_LOTTIE_FIXTURES) + "/palette/" + name);
  if (!in) set_up_failed("no fixture " + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct AnimationBoard {
  explicit AnimationBoard(bool playing) {
    auto created = gpu::Instance::create_headless();
    if (!created) set_up_failed(created.error().to_string());
    gpu::Instance instance = *created;
    gpu::Adapter adapter = instance.request_adapter();
    auto devices = adapter.request_device("lottie_bench_device");
    if (!devices) set_up_failed(devices.error().to_string());
    scene::PluginSet set = scene::plugin_set_new();
    plugin_animation::register_animation(set, scene::Tools::without);
    host = renderer::create_canvas_host(std::move(set));
    auto backend = std::make_unique<renderer::GpuBackend>();
    renderer::RenderTarget target = renderer::board_offscreen_target(instance, adapter, devices->device, devices->queue);
    target.config.width = kBoardWidth;
    target.config.height = kBoardHeight;
    target.config.format = gpu::TextureFormat::Rgba8Unorm;
    backend->set_target(target);
    backend->set_clear_color(1.0, 1.0, 1.0, 1.0);
    renderer::set_render_backend(*host, std::move(backend));
    for (auto& plugin : host->render_plugins()) {
      plugin->init_gpu(*host->backend()->target_mut());
      plugin->attach_world(host->world);
      if (auto* found = dynamic_cast<plugin_animation::AnimationRenderPlugin*>(plugin.get())) animation = found;
    }
    if (animation == nullptr) set_up_failed("no animation plugin");
    animation->set_clock([this] { return now; });
    auto texture = devices->device.create_texture(
        {.label = "board_texture",
         .size = {kBoardWidth, kBoardHeight, 1},
         .format = gpu::TextureFormat::Rgba8Unorm,
         .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopySrc});
    if (!texture) set_up_failed(texture.error().to_string());
    colour = std::move(*texture);

    const char* files[] = {"Chemistry.json", "Management.json", "Paper_plane.json", "laughing cat.json", "No Internet.json"};
    for (const char* file : files) {
      animation->requested.insert(file);
      animation->loaded->borrow_mut()->push_back({file, read_palette_file(file)});
    }
    // A 20 × 5 grid of 60-unit elements, every one in view.
    for (int i = 0; i < 100; ++i) {
      nlohmann::json component{{"type", "animation"}, {"filePath", files[i % 5]}, {"x", 40 + (i % 20) * 62},
                               {"y", 60 + (i / 20) * 130}, {"size", 60}, {"playing", playing}};
      const core::Entity e = host->world.spawn_empty_entity();
      const utils::JsonBox components[] = {component};
      if (!core::spawn_world_command_core(host->plugin_set()->components, host->world, e, components)) {
        set_up_failed("element not spawned");
      }
    }
    (void)frame();
    if (animation->compositions.size() != 5) set_up_failed("the palette did not bake");
  }

  // One frame; answers the number of items drawn.
  std::size_t frame() {
    now += 1000.0 / 60.0;
    auto result = renderer::render_world(*host, host->world, camera, host->backend()->target_mut(), host->tool_state(), 1.0f);
    host->world.tracker() = {};
    auto f = renderer::begin_texture_frame(host->backend()->target(), colour.create_view(), kBoardWidth, kBoardHeight,
                                           {1.0, 1.0, 1.0, 1.0});
    if (!f) set_up_failed(f.error());
    (void)renderer::merged_board_pass(*host, *host->backend(), *f, result.batches, camera, host->tool_state(), 1.0f, true);
    (void)renderer::submit_frame(host->backend()->target()->queue, std::move(*f));
    host->backend()->target()->queue.wait_idle();
    std::size_t items = 0;
    for (const auto& batch : result.batches) items += batch.items.size();
    return items;
  }

  utils::tasks::LocalSet local;
  utils::tasks::LocalSet::Enter enter{local};
  std::unique_ptr<renderer::CanvasHost> host;
  plugin_animation::AnimationRenderPlugin* animation = nullptr;
  gpu::Texture colour;
  core::Camera camera{float(kBoardWidth), float(kBoardHeight), kBoardWidth / 2.0f, kBoardHeight / 2.0f, 1.0f};
  double now = 1000.0;
};

void BM_HundredAnimationsPlaying(benchmark::State& state) {
  AnimationBoard board(true);
  std::size_t items = 0;
  const auto uploads = board.animation->uploads;
  for (auto _ : state) items = board.frame();
  state.counters["items"] = double(items);
  state.counters["uploads"] = double(board.animation->uploads - uploads);
}
BENCHMARK(BM_HundredAnimationsPlaying)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same board paused, each frame forced by nudging the camera by a hundredth of a unit.
void BM_HundredAnimationsPaused(benchmark::State& state) {
  AnimationBoard board(false);
  std::size_t items = 0;
  std::int64_t i = 0;
  const float x = board.camera.x;
  for (auto _ : state) {
    board.camera.x = x + (i++ % 2 == 0 ? 0.01f : 0.0f);
    items = board.frame();
  }
  state.counters["items"] = double(items);
}
BENCHMARK(BM_HundredAnimationsPaused)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
