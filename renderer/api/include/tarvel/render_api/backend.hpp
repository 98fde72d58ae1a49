#pragma once
// The canvas host's handle on the GPU: the render target, the board's clear
// colour and the depth-stencil texture that follows the target's size.

#include <any>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tarvel/gpu/device.hpp"
#include "tarvel/gpu/surface.hpp"

namespace tarvel::renderer {

inline constexpr std::uint8_t kBackendWebGpu = 0;
inline constexpr std::uint8_t kBackendWebGl2 = 1;

// "WebGPU" for 0, "WebGL2" for 1.
const char* backend_kind_name(std::uint8_t kind);

struct RenderTarget {
  std::optional<gpu::Surface> surface{};
  // The context's instance and adapter: kept with the target, never read.
  gpu::Instance instance{};
  gpu::Adapter adapter{};
  gpu::Device device{};
  gpu::Queue queue{};
  gpu::SurfaceConfiguration config{};
  std::uint32_t sample_count{1};
  std::uint8_t backend_kind{kBackendWebGpu};
};

// The board's offscreen target: no surface, render attachment, Rgba8UnormSrgb,
// 1280 × 720, automatic vsync, latency 2, automatic alpha, one sample, WebGPU.
RenderTarget board_offscreen_target(gpu::Instance instance, gpu::Adapter adapter, gpu::Device device,
                                    gpu::Queue queue);

// Stores a non-zero size in the configuration and reconfigures the surface,
// if there is one. A zero width or height changes nothing.
void resize_target_surface(RenderTarget& target, std::uint32_t width, std::uint32_t height);

struct DepthResources {
  gpu::Texture texture{};
  gpu::TextureView view{};
  std::uint32_t width{0};
  std::uint32_t height{0};
};

// "depth_stencil_texture": Depth24PlusStencil8, render attachment only, each
// side raised to at least 1, sample count raised to at least 1.
std::expected<DepthResources, gpu::Error> create_depth_stencil_texture(const gpu::Device& device,
                                                                       std::uint32_t sample_count,
                                                                       std::uint32_t width, std::uint32_t height);
// The depth resources for a target's configured size and sample count.
std::expected<DepthResources, gpu::Error> create_target_depth(const RenderTarget& target);

// One frame being rendered into a target; lives from its start to its submission.
struct RenderFrame {
  std::optional<gpu::CommandEncoder> encoder{};
  std::uint32_t width{0};
  std::uint32_t height{0};
  std::optional<gpu::TextureView> resolve_view{};
  std::optional<gpu::TextureView> depth_view{};
  gpu::TextureView color_view{};
  std::uint32_t draw_counter{0};
  std::optional<gpu::Texture> depth_texture{};
};

struct SurfaceFrame {
  RenderFrame frame{};
  std::optional<gpu::SurfaceTexture> surface_texture{};
};

class RenderBackend {
public:
  virtual ~RenderBackend() = default;
  virtual std::uint8_t kind() const = 0;
  virtual const RenderTarget* target() const = 0;
  virtual RenderTarget* target_mut() = 0;
  virtual void set_target(RenderTarget target) = 0;
  // None without a target; an error text when no surface frame can be had.
  virtual std::expected<std::optional<SurfaceFrame>, std::string> begin_frame() = 0;
  virtual std::expected<void, gpu::Error> present_frame(SurfaceFrame frame) = 0;
  virtual void resize(std::uint32_t width, std::uint32_t height) = 0;
  virtual void set_clear_color(double red, double green, double blue, double alpha) = 0;
  // Holds a pointer to the concrete backend; std::any_cast checks its type.
  virtual std::any as_any() = 0;
};

// The one implementation.
class GpuBackend final : public RenderBackend {
public:
  std::uint8_t kind() const override { return kind_; }
  const RenderTarget* target() const override { return target_ ? &*target_ : nullptr; }
  RenderTarget* target_mut() override { return target_ ? &*target_ : nullptr; }
  void set_target(RenderTarget target) override;
  std::expected<std::optional<SurfaceFrame>, std::string> begin_frame() override;
  std::expected<void, gpu::Error> present_frame(SurfaceFrame frame) override;
  void resize(std::uint32_t width, std::uint32_t height) override;
  void set_clear_color(double red, double green, double blue, double alpha) override;
  std::any as_any() override { return this; }

  const gpu::Color& clear_color() const { return clear_color_; }
  const std::optional<DepthResources>& depth() const { return depth_; }

private:
  void remake_depth();

  gpu::Color clear_color_{1.0, 1.0, 1.0, 1.0};
  std::optional<DepthResources> depth_{};
  std::optional<RenderTarget> target_{};
  std::uint8_t kind_{kBackendWebGpu};
};

} // namespace tarvel::renderer
