#pragma once
// Window surfaces. A surface hands out a colour texture of its configured
// size; presenting gives that texture to the surface's backend, which puts it
// on screen (a window backend blits it into the default framebuffer, turning
// the top-left-origin image the right way up, and swaps).

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "tarvel/gpu/device.hpp"

namespace tarvel::gpu {

enum class PresentMode : std::uint8_t { AutoVsync, AutoNoVsync, Fifo, Immediate, Mailbox };
enum class CompositeAlphaMode : std::uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };

struct SurfaceConfiguration {
  TextureUsage usage{TextureUsage::RenderAttachment};
  TextureFormat format{TextureFormat::Rgba8UnormSrgb};
  std::uint32_t width{0};
  std::uint32_t height{0};
  PresentMode present_mode{PresentMode::AutoVsync};
  std::uint32_t desired_maximum_frame_latency{2};
  CompositeAlphaMode alpha_mode{CompositeAlphaMode::Auto};
  std::vector<TextureFormat> view_formats{};
};

enum class SurfaceStatus : std::uint8_t { Good, Suboptimal, Timeout, Outdated, Lost };
// "Good", "Suboptimal", "Timeout", "Outdated", "Lost".
const char* surface_status_name(SurfaceStatus status);

class SurfaceBackend {
public:
  virtual ~SurfaceBackend() = default;
  // Whether the window can take a frame now.
  virtual SurfaceStatus status() = 0;
  // Shows the frame; every command that drew it has been submitted.
  virtual void present(const Queue& queue, const Texture& frame) = 0;
};

// For window backends: copies `frame` into the current context's default
// framebuffer of `width` × `height`, turned upright and scaled to fit, with
// its bytes unchanged (an sRGB frame stays encoded). Waits for nothing; the
// backend swaps after it.
std::expected<void, Error> blit_to_default_framebuffer(const Queue& queue, const Texture& frame, std::uint32_t width,
                                                       std::uint32_t height);

// A part of a frame in whole pixels, row 0 at the top.
struct FramePart {
  std::uint32_t x{0}, y{0}, width{0}, height{0};
};

// For window backends that put up only what changed: copies the `parts` of `frame` into the
// same places of a default framebuffer of the frame's size, turned upright, bytes unchanged.
// Waits for nothing.
std::expected<void, Error> blit_parts_to_default_framebuffer(const Queue& queue, const Texture& frame,
                                                             std::span<const FramePart> parts);

struct SurfaceTexture {
  SurfaceStatus status{SurfaceStatus::Lost};
  Texture texture{}; // set for Good and Suboptimal
};

class Surface {
public:
  Surface() = default;
  explicit Surface(std::shared_ptr<SurfaceBackend> backend);

  // (Re)creates the frame texture at the configured size and format.
  std::expected<void, Error> configure(const Device& device, const SurfaceConfiguration& configuration);
  SurfaceTexture get_current_texture() const;
  void present(const Queue& queue, const SurfaceTexture& frame) const;
  bool configured() const;

private:
  struct State {
    std::shared_ptr<SurfaceBackend> backend;
    Texture texture;
  };
  std::shared_ptr<State> state_{};
};

} // namespace tarvel::gpu
