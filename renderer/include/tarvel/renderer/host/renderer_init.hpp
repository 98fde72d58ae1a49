#pragma once
// Giving a host its GPU renderer: the backend on an offscreen render target,
// and the render plugins' GPU state for it.

#include <cstdint>
#include <memory>
#include <string>

#include "tarvel/gpu/device.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

// The host's backend on an offscreen render target of the given size, format and
// usage; every render plugin that supports the target's kind sets up its GPU
// state and gets the target's size. Answers the backend's name, for the log.
std::string init_renderer_backend(CanvasHost& host, gpu::Device device, gpu::Queue queue, gpu::Instance instance,
                                  gpu::Adapter adapter, std::uint32_t width, std::uint32_t height,
                                  gpu::TextureFormat format, gpu::TextureUsage usage);
// The host draws with `backend` from the next frame on, dropping the one it had; the render
// plugins' GPU state is left to `init_plugins_gpu`.
void set_render_backend(CanvasHost& host, std::unique_ptr<RenderBackend> backend);
// Lets every render plugin that supports the backend's target set up its GPU state.
void init_plugins_gpu(CanvasHost& host);

}  // namespace tarvel::renderer
