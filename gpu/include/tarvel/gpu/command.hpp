#pragma once
// Command encoders and render passes. Commands are only recorded here; they
// run on the GL context when their command buffer is submitted on the queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/gpu/objects.hpp"

namespace tarvel::gpu {

namespace detail {
struct CommandList;
}

// A corner of one mip level of a texture, where a copy starts.
struct ImageCopyTexture {
  Texture texture{};
  std::uint32_t mip_level{0};
  std::uint32_t origin_x{0};
  std::uint32_t origin_y{0};
};

struct RenderPassColorAttachment {
  TextureView view{};
  std::optional<TextureView> resolve_target{}; // multisampling is not supported: must be empty
  LoadOp load{LoadOp::Clear};
  StoreOp store{StoreOp::Store};
  Color clear_value{};
};

struct RenderPassDepthStencilAttachment {
  TextureView view{};
  LoadOp depth_load{LoadOp::Clear};
  StoreOp depth_store{StoreOp::Store};
  float depth_clear_value{1.0f};
  LoadOp stencil_load{LoadOp::Clear};
  StoreOp stencil_store{StoreOp::Store};
  std::uint32_t stencil_clear_value{0};
};

struct RenderPassDescriptor {
  std::string label{};
  std::vector<std::optional<RenderPassColorAttachment>> color_attachments{};
  std::optional<RenderPassDepthStencilAttachment> depth_stencil_attachment{};
};

// A finished list of commands; submitting it runs them. Submitting it a
// second time is an error, as in WebGPU.
class CommandBuffer {
public:
  CommandBuffer() = default;
  explicit CommandBuffer(std::shared_ptr<detail::CommandList> list) : list_(std::move(list)) {}
  const std::shared_ptr<detail::CommandList>& list() const { return list_; }

private:
  std::shared_ptr<detail::CommandList> list_{};
};

class RenderPass {
public:
  RenderPass() = default;
  explicit RenderPass(std::shared_ptr<detail::CommandList> list);
  RenderPass(RenderPass&& other) noexcept;
  RenderPass& operator=(RenderPass&& other) noexcept;
  RenderPass(const RenderPass&) = delete;
  RenderPass& operator=(const RenderPass&) = delete;
  ~RenderPass(); // ends the pass when end() was not called

  void set_pipeline(const RenderPipeline& pipeline);
  void set_bind_group(std::uint32_t index, const BindGroup& group);
  void set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset = 0);
  void set_index_buffer(const Buffer& buffer, IndexFormat format, std::uint64_t offset = 0);
  // Viewport and scissor are measured from the target's top-left corner.
  void set_viewport(float x, float y, float width, float height, float min_depth, float max_depth);
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
  void set_stencil_reference(std::uint32_t reference);
  void set_blend_constant(Color color);
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count = 1, std::uint32_t first_vertex = 0,
            std::uint32_t first_instance = 0);
  void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count = 1, std::uint32_t first_index = 0,
                    std::int32_t base_vertex = 0, std::uint32_t first_instance = 0);
  void end();

private:
  std::shared_ptr<detail::CommandList> list_{};
};

class CommandEncoder {
public:
  CommandEncoder() = default;
  explicit CommandEncoder(std::shared_ptr<detail::CommandList> list) : list_(std::move(list)) {}

  // The pass records into this encoder until it is ended (or destroyed).
  RenderPass begin_render_pass(const RenderPassDescriptor& descriptor);
  void copy_buffer_to_buffer(const Buffer& source, std::uint64_t source_offset, const Buffer& destination,
                             std::uint64_t destination_offset, std::uint64_t size);
  // Copies a width × height region between colour textures whose formats are
  // equal or differ only in sRGB (the bytes are copied, never converted).
  void copy_texture_to_texture(const ImageCopyTexture& source, const ImageCopyTexture& destination, Extent3d size);
  CommandBuffer finish();
  const std::string& label() const;

private:
  std::shared_ptr<detail::CommandList> list_{};
};

} // namespace tarvel::gpu
