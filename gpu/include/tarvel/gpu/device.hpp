#pragma once
// Instance, adapter, device and queue of the WebGPU-shaped layer over OpenGL 4.5.
//
// Conventions kept from WebGPU: clip depth 0..1, offscreen targets with their
// origin top left (row 0 of a texture is the top row, texture v = 0 is the
// top), viewport and scissor from the top, sRGB targets encode on write and on
// clear. Commands run at Queue::submit; queue writes issued before a submit are
// visible to every command of that submit.
//
// Shaders are GLSL 4.50 without a #version line. Each stage is compiled with
// TARVEL_VERTEX or TARVEL_FRAGMENT defined, the entry point is a void function
// named by the pipeline, and BINDING(group, binding) gives the GL binding point
// of a bind-group entry (see binding_point()). INSTANCE_INDEX and VERTEX_INDEX
// count like WebGPU's builtins (first instance included).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tarvel/gpu/command.hpp"
#include "tarvel/gpu/context.hpp"
#include "tarvel/gpu/error.hpp"
#include "tarvel/gpu/objects.hpp"
#include "tarvel/gpu/types.hpp"

namespace tarvel::gpu {

namespace detail {
struct DeviceState;
}

// GL binding point of (group, binding): group * 16 + binding, the same for
// uniform buffers, storage buffers and texture units.
constexpr std::uint32_t kBindingsPerGroup = 16;
constexpr std::uint32_t kMaxBindGroups = 4;
constexpr std::uint32_t binding_point(std::uint32_t group, std::uint32_t binding) {
  return group * kBindingsPerGroup + binding;
}

struct BufferBinding {
  Buffer buffer{};
  std::uint64_t offset{0};
  std::optional<std::uint64_t> size{}; // the rest of the buffer when absent
};

struct BindGroupEntry {
  std::uint32_t binding{0};
  std::variant<BufferBinding, TextureView, Sampler> resource{};
};

struct BindGroupLayoutDescriptor {
  std::string label{};
  std::vector<BindGroupLayoutEntry> entries{};
};

struct BindGroupDescriptor {
  std::string label{};
  BindGroupLayout layout{};
  std::vector<BindGroupEntry> entries{};
};

struct PipelineLayoutDescriptor {
  std::string label{};
  std::vector<BindGroupLayout> bind_group_layouts{};
};

struct ShaderModuleDescriptor {
  std::string label{};
  std::string source{}; // GLSL 4.50 body, see the header comment
};

struct VertexState {
  ShaderModule module{};
  std::string entry_point{};
  std::vector<VertexBufferLayout> buffers{};
};

struct FragmentState {
  ShaderModule module{};
  std::string entry_point{};
  std::vector<std::optional<ColorTargetState>> targets{};
};

struct RenderPipelineDescriptor {
  std::string label{};
  std::optional<PipelineLayout> layout{};
  VertexState vertex{};
  PrimitiveState primitive{};
  std::optional<DepthStencilState> depth_stencil{};
  std::uint32_t sample_count{1};
  std::optional<FragmentState> fragment{};
};

struct ImageDataLayout {
  std::uint64_t offset{0};
  std::optional<std::uint32_t> bytes_per_row{};  // required when the copy has more than one row
  std::optional<std::uint32_t> rows_per_image{};
};

struct AdapterInfo {
  std::string name{};    // GL_RENDERER
  std::string version{}; // GL_VERSION
  std::string context{}; // GlContext::description
};

class Device {
public:
  Device() = default;
  explicit Device(std::shared_ptr<detail::DeviceState> state) : state_(std::move(state)) {}
  explicit operator bool() const { return state_ != nullptr; }

  const Limits& limits() const;
  const AdapterInfo& info() const;

  std::expected<Buffer, Error> create_buffer(const BufferDescriptor& descriptor) const;
  // A buffer holding `contents`, its size rounded up to a multiple of 4.
  std::expected<Buffer, Error> create_buffer_init(const std::string& label, BufferUsage usage,
                                                  std::span<const std::byte> contents) const;
  std::expected<Texture, Error> create_texture(const TextureDescriptor& descriptor) const;
  std::expected<Sampler, Error> create_sampler(const SamplerDescriptor& descriptor) const;
  std::expected<ShaderModule, Error> create_shader_module(const ShaderModuleDescriptor& descriptor) const;
  std::expected<BindGroupLayout, Error> create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) const;
  std::expected<BindGroup, Error> create_bind_group(const BindGroupDescriptor& descriptor) const;
  std::expected<PipelineLayout, Error> create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) const;
  std::expected<RenderPipeline, Error> create_render_pipeline(const RenderPipelineDescriptor& descriptor) const;
  CommandEncoder create_command_encoder(const std::string& label) const;

  // A thread that waits for the GPU (a submit past the bound in flight, wait_submitted) waits in
  // short slices and asks `give_up` between them: a program whose frame is shaded for seconds
  // can still end meanwhile. Only the thread that waits calls it; an empty one never gives up.
  // Once it has given up, later waits only look whether the GPU is done.
  void set_give_up(std::function<bool()> give_up) const;

  const std::shared_ptr<detail::DeviceState>& state() const { return state_; }

private:
  std::shared_ptr<detail::DeviceState> state_{};
};

class Queue {
public:
  Queue() = default;
  explicit Queue(std::shared_ptr<detail::DeviceState> state) : state_(std::move(state)) {}
  explicit operator bool() const { return state_ != nullptr; }

  std::expected<void, Error> write_buffer(const Buffer& buffer, std::uint64_t offset,
                                          std::span<const std::byte> data) const;
  // Writes a width × height region of one mip level from `data`.
  std::expected<void, Error> write_texture(const ImageCopyTexture& destination, std::span<const std::byte> data,
                                           const ImageDataLayout& layout, Extent3d size) const;
  // Runs the buffers' commands in order. A buffer whose recording went wrong,
  // or that was submitted before, is skipped and reported; the rest still run.
  std::expected<void, Error> submit(std::span<CommandBuffer> buffers) const;
  std::expected<void, Error> submit(CommandBuffer buffer) const;

  // Blocks until every submitted command has run on the GPU.
  void wait_idle() const;
  // The same in slices (see Device::set_give_up): false when it gave up, the work still running.
  // Returns at once when the GPU is already done.
  bool wait_submitted() const;

  // Reads one mip level back, rows top first, tightly packed (for tests and
  // exports). The packed depth-stencil format reads as u32 per texel
  // (depth << 8 | stencil).
  std::expected<std::vector<std::uint8_t>, Error> read_texture(const Texture& texture,
                                                               std::uint32_t mip_level = 0) const;
  std::expected<std::vector<std::uint8_t>, Error> read_buffer(const Buffer& buffer, std::uint64_t offset,
                                                              std::uint64_t size) const;

private:
  std::shared_ptr<detail::DeviceState> state_{};
};

struct DeviceAndQueue {
  Device device{};
  Queue queue{};
};

class Adapter {
public:
  Adapter() = default;
  explicit Adapter(std::shared_ptr<GlContext> context) : context_(std::move(context)) {}
  // Makes the context current and checks that it gives what the layer needs
  // (GL 4.5 core, clip control, storage buffers).
  std::expected<DeviceAndQueue, Error> request_device(const std::string& label) const;

private:
  std::shared_ptr<GlContext> context_{};
};

class Instance {
public:
  Instance() = default;
  explicit Instance(std::shared_ptr<GlContext> context) : context_(std::move(context)) {}
  static std::expected<Instance, Error> create_headless();
  Adapter request_adapter() const { return Adapter(context_); }
  const std::shared_ptr<GlContext>& context() const { return context_; }

private:
  std::shared_ptr<GlContext> context_{};
};

} // namespace tarvel::gpu
