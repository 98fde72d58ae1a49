#pragma once
// A canvas host for benchmarks of whole frames with the real element renderers: the plugin set
// given, Mesa's software GL, a 1280 × 720 board texture, a clock the bench moves 16 ms a frame
// and a camera it places. Each frame runs host_frame_update and waits for the device, so the
// process CPU time (llvmpipe's threads included) is the frame's work. A bench that includes it
// links tarvel_renderer and adds renderer/src to its include path.

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <memory>
#include <string>

#include "must.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/renderer_init.hpp"
#include "host/internals.hpp"

namespace tarvel::bench {

struct ElementHost {
  static constexpr std::uint32_t kWidth = 1280;
  static constexpr std::uint32_t kHeight = 720;

  std::unique_ptr<renderer::CanvasHost> owned_host;
  renderer::CanvasHost& host;
  gpu::Texture colour;
  double now = 1'000'000.0;
  renderer::FrameReport last;

  explicit ElementHost(scene::PluginSet set)
      : owned_host(renderer::create_canvas_host(std::move(set))), host(*owned_host) {
    host.now_ms = [this] { return now; };
    auto instance = must(gpu::Instance::create_headless());
    auto adapter = instance.request_adapter();
    auto devices = must(adapter.request_device("bench_device"));
    auto backend = std::make_unique<renderer::GpuBackend>();
    backend->set_target(renderer::board_offscreen_target(instance, adapter, devices.device, devices.queue));
    renderer::set_render_backend(host, std::move(backend));
    for (auto& p : host.render_plugins()) p->init_gpu(*host.backend()->target_mut());
    colour = must(devices.device.create_texture(
        {.label = "board_texture",
         .size = {kWidth, kHeight, 1},
         .format = gpu::TextureFormat::Rgba8UnormSrgb,
         .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst}));
  }

  template <class T>
  T& plugin() {
    for (auto& p : host.render_plugins())
      if (auto* found = dynamic_cast<T*>(p.get())) return *found;
    std::fprintf(stderr, "bench host has no such render plugin\n");
    std::exit(1);
  }

  void place_camera(float x, float y, float zoom) {
    host.camera_controller.x = renderer::internals(host).render_camera.x = x;
    host.camera_controller.y = renderer::internals(host).render_camera.y = y;
    host.camera_controller.zoom = renderer::internals(host).render_camera.zoom = zoom;
  }
  // Moves the camera by (dx, dy) world units; the next frame redraws the board.
  void pan(float dx, float dy) {
    const core::Camera& c = renderer::internals(host).render_camera;
    place_camera(c.x + dx, c.y + dy, c.zoom);
  }

  // The board texture as a binary PPM, to look at what a bench draws.
  bool write_ppm(const std::string& path) {
    const auto bytes = host.backend()->target()->queue.read_texture(colour);
    if (!bytes || bytes->size() < std::size_t{kWidth} * kHeight * 4) return false;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << kWidth << ' ' << kHeight << "\n255\n";
    for (std::size_t i = 0; i < std::size_t{kWidth} * kHeight; ++i) out.write(reinterpret_cast<const char*>(&(*bytes)[i * 4]), 3);
    return bool(out);
  }

  void frame() {
    now += 16;
    last = renderer::host_frame_update(host, colour.create_view(), kWidth, kHeight);
    host.backend()->target()->queue.wait_idle();
  }
};

}  // namespace tarvel::bench
