#pragma once
// Internal records behind the public handles. GL names are deleted by the
// destructors; every record keeps the device (and so the context) alive.

#include <epoxy/gl.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tarvel/gpu/command.hpp"
#include "tarvel/gpu/device.hpp"
#include "program_pool.hpp"
#include "texture_pool.hpp"

namespace tarvel::gpu::detail {

inline Error validation(std::string label, std::string message) {
  return Error{ErrorKind::Validation, std::move(label), std::move(message), {}};
}

struct DeviceState {
  std::shared_ptr<GlContext> context;
  Limits limits;
  AdapterInfo info;
  bool has_anisotropy{false};
  // Framebuffers by attachment set: (texture name, level) pairs, colour
  // attachments first, the depth-stencil attachment last (0 when none).
  std::map<std::vector<GLuint>, GLuint> framebuffers;
  // Released render attachments for create_texture to hand out again.
  TexturePool texture_pool;
  // Released linked programs for create_render_pipeline to hand out again.
  ProgramPool program_pool;
  // A fence after each of the last submits, oldest first. A software rasterizer keeps every
  // scene it ever had queued, so a caller that never waits (no present, no read-back) would
  // grow it by a scene per pass for as long as the CPU runs ahead; a submit waits for the
  // oldest once this many are in flight.
  static constexpr std::size_t kSubmitsInFlight = 3;
  std::deque<GLsync> submits_in_flight;
  // Asked between the slices of a wait for the GPU (Device::set_give_up); once it has said
  // so, later waits only look.
  std::function<bool()> give_up;
  bool gave_up{false};
  // The most a slice waits; a stuck driver is left after kWaitSlices of them (10 s).
  static constexpr std::uint64_t kWaitSliceNs = 20'000'000;
  static constexpr int kWaitSlices = 500;

  ~DeviceState();
  // GL calls go to the thread's current context: every entry point makes
  // this device's context current first, so several devices can interleave.
  void activate() const {
    if (!context->is_current()) context->make_current();
  }
  // The same for a release, false when the context can no longer be made current (a
  // window's context gone before a static's pipeline at exit): its objects went with it.
  bool activate_for_release() const { return context && (context->is_current() || context->make_current()); }
  GLuint framebuffer_for(const std::vector<GLuint>& key, const std::vector<GLuint>& color_names,
                         const std::vector<GLuint>& color_levels, GLuint depth_name, GLuint depth_level);
  // Fences the commands just run, first waiting for the oldest submit beyond the bound.
  void fence_submit();
  // Waits for `fence` in slices; false when give_up said so between them, the fence kept.
  bool wait_fence(GLsync fence);
  // Drops the fences of submits known to have finished.
  void forget_submits();
  void forget_texture(GLuint name);
  void delete_texture(GLuint name);
};

struct FormatInfo {
  GLenum internal_format;
  GLenum pixel_format;
  GLenum pixel_type;
  enum class Kind { Float, Uint, Sint, DepthStencil } kind;
};
FormatInfo format_info(TextureFormat format);

struct BufferState {
  std::shared_ptr<DeviceState> device;
  GLuint name{0};
  std::string label;
  std::uint64_t size{0};
  BufferUsage usage{BufferUsage::None};
  ~BufferState();
};

struct TextureState {
  std::shared_ptr<DeviceState> device;
  GLuint name{0};
  TextureDescriptor descriptor;
  // Storage taken from the pool still holds its last user's contents; it is
  // zeroed, like fresh storage, before anything can see it.
  bool stale{false};
  ~TextureState();
  // Zeroes stale storage (for a pass that loads it or a read-back).
  void zero_if_stale();
};

struct TextureViewState {
  std::shared_ptr<TextureState> texture;
  TextureFormat format{TextureFormat::Rgba8Unorm};
  std::uint32_t base_mip_level{0};
  std::uint32_t mip_level_count{1};
  GLuint view_name{0}; // own GL view object when the range or format differs from the texture
  std::string label;
  ~TextureViewState();
  // Name to sample from and to attach (with attach_level()).
  GLuint gl_name() const { return view_name != 0 ? view_name : texture->name; }
  GLuint attach_level() const { return view_name != 0 ? 0 : base_mip_level; }
};

struct SamplerState {
  std::shared_ptr<DeviceState> device;
  GLuint name{0};
  std::string label;
  ~SamplerState();
};

struct ShaderModuleState {
  std::shared_ptr<DeviceState> device;
  std::string label;
  std::string source;
  int first_line{1}; // line number of source's first line, for GL's logs
};

struct BindGroupLayoutState {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries; // sorted by binding
  const BindGroupLayoutEntry* find(std::uint32_t binding) const;
};

struct BoundResource {
  std::uint32_t binding{0};
  BindingType type{BindingType::UniformBuffer};
  std::shared_ptr<BufferState> buffer;
  std::uint64_t offset{0};
  std::uint64_t size{0};
  std::shared_ptr<TextureViewState> view;
  std::shared_ptr<SamplerState> sampler; // for textures: the paired sampler, if any
};

struct BindGroupState {
  std::string label;
  std::shared_ptr<BindGroupLayoutState> layout;
  std::vector<BoundResource> resources;
};

struct PipelineLayoutState {
  std::string label;
  std::vector<std::shared_ptr<BindGroupLayoutState>> groups;
};

struct RenderPipelineState {
  std::shared_ptr<DeviceState> device;
  std::string label;
  GLuint program{0};
  // The stage texts it was linked from: the pool's key when the pipeline is released.
  ProgramKey program_key;
  GLuint vertex_array{0};
  GLenum topology{GL_TRIANGLES};
  PrimitiveState primitive;
  std::vector<VertexBufferLayout> buffers;
  std::optional<DepthStencilState> depth_stencil;
  std::vector<std::optional<ColorTargetState>> targets;
  std::shared_ptr<PipelineLayoutState> layout;
  ~RenderPipelineState();
};

// ---- recorded commands -------------------------------------------------

struct ColorAttachmentCmd {
  std::shared_ptr<TextureViewState> view;
  LoadOp load;
  StoreOp store;
  Color clear_value;
};
struct DepthAttachmentCmd {
  std::shared_ptr<TextureViewState> view;
  LoadOp depth_load;
  StoreOp depth_store;
  float depth_clear_value;
  LoadOp stencil_load;
  StoreOp stencil_store;
  std::uint32_t stencil_clear_value;
};
struct BeginPassCmd {
  std::string label;
  std::vector<std::optional<ColorAttachmentCmd>> colors;
  std::optional<DepthAttachmentCmd> depth;
  std::uint32_t width;
  std::uint32_t height;
};
struct EndPassCmd {};
struct SetPipelineCmd { std::shared_ptr<RenderPipelineState> pipeline; };
struct SetBindGroupCmd { std::uint32_t index; std::shared_ptr<BindGroupState> group; };
struct SetVertexBufferCmd { std::uint32_t slot; std::shared_ptr<BufferState> buffer; std::uint64_t offset; };
struct SetIndexBufferCmd { std::shared_ptr<BufferState> buffer; IndexFormat format; std::uint64_t offset; };
struct SetViewportCmd { float x, y, width, height, min_depth, max_depth; };
struct SetScissorCmd { std::uint32_t x, y, width, height; };
struct SetStencilReferenceCmd { std::uint32_t reference; };
struct SetBlendConstantCmd { Color color; };
struct DrawCmd { std::uint32_t vertex_count, instance_count, first_vertex, first_instance; };
struct DrawIndexedCmd {
  std::uint32_t index_count, instance_count, first_index;
  std::int32_t base_vertex;
  std::uint32_t first_instance;
};
struct CopyBufferCmd {
  std::shared_ptr<BufferState> source;
  std::uint64_t source_offset;
  std::shared_ptr<BufferState> destination;
  std::uint64_t destination_offset;
  std::uint64_t size;
};

struct CopyTextureCmd {
  std::shared_ptr<TextureState> source;
  std::uint32_t source_level, source_x, source_y;
  std::shared_ptr<TextureState> destination;
  std::uint32_t destination_level, destination_x, destination_y;
  std::uint32_t width, height;
};

using Command = std::variant<BeginPassCmd, EndPassCmd, SetPipelineCmd, SetBindGroupCmd, SetVertexBufferCmd,
                             SetIndexBufferCmd, SetViewportCmd, SetScissorCmd, SetStencilReferenceCmd,
                             SetBlendConstantCmd, DrawCmd, DrawIndexedCmd, CopyBufferCmd, CopyTextureCmd>;

struct CommandList {
  std::shared_ptr<DeviceState> device;
  std::string label;
  std::vector<Command> commands;
  std::optional<Error> error; // first recording error; the buffer is then invalid
  bool pass_open{false};
  bool finished{false};
  bool submitted{false};
  // What the open pass needs for validation.
  std::vector<std::optional<TextureFormat>> pass_color_formats;
  std::optional<TextureFormat> pass_depth_format;
  std::shared_ptr<RenderPipelineState> pass_pipeline;
  std::optional<IndexFormat> pass_index_format;
  std::uint32_t pass_vertex_slots{0}; // bit per vertex buffer slot set
  std::uint32_t pass_bind_groups{0};  // bit per bind group index set

  void fail(std::string message);
};

// Runs one valid command list on the current context.
void execute(DeviceState& device, const CommandList& list);

void set_label(GLenum identifier, GLuint name, const std::string& label);

} // namespace tarvel::gpu::detail
