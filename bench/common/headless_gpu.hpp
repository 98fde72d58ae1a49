#pragma once
// A headless device with one sRGB offscreen target, made once per benchmark program.
#include <cstdint>
#include <utility>

#include "tarvel/gpu/device.hpp"

namespace tarvel::bench {

struct HeadlessGpu {
  gpu::Device device;
  gpu::Queue queue;
  gpu::Texture target;
  gpu::TextureView view;
};

// The device and its `width` × `height` target, made by the first call; later calls answer it.
inline HeadlessGpu& headless_gpu(const char* label, std::uint32_t width, std::uint32_t height) {
  static HeadlessGpu g = [&] {
    auto instance = gpu::Instance::create_headless().value();
    auto dq = instance.request_adapter().request_device(label).value();
    auto target = dq.device.create_texture({.label = "board_offscreen",
                                            .size = {width, height, 1},
                                            .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                            .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc |
                                                     gpu::TextureUsage::CopyDst}).value();
    auto view = target.create_view();
    return HeadlessGpu{dq.device, dq.queue, std::move(target), std::move(view)};
  }();
  return g;
}

}  // namespace tarvel::bench
