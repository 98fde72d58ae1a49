#pragma once
// A canvas host set up on the headless device as the program sets up a board: the backend on an
// offscreen target, an empty board whose view is centred on the origin at 100 %, and a viewport
// of the target's size.

#include <cstdint>
#include <memory>

#include "tarvel/utils/json.hpp"

#include "tarvel/render_api/backend.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer::testing {

inline void set_up_empty_board(CanvasHost& host, gpu::Instance instance, gpu::Adapter adapter, gpu::Device device,
                               gpu::Queue queue, std::uint32_t width, std::uint32_t height) {
  auto backend = std::make_unique<GpuBackend>();
  RenderTarget target = board_offscreen_target(instance, adapter, device, queue);
  target.config.width = width;
  target.config.height = height;
  backend->set_target(target);
  host_set_up(host, BoardLoad{nlohmann::json::object(), "none", "#FFFFFF", BoardLoad::View{0, 0, 1}},
              std::move(backend));
  resize_viewport(host, width, height, 1.0f, width, height);
}

}  // namespace tarvel::renderer::testing
