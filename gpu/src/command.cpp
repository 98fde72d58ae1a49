/*
 * Records GPU work into a shared command list without calling GL, checking each call as it is
 * made. The encoder, its render passes and the finished command buffer all hold the same list,
 * which carries both the commands and the state of the current pass: attachment formats, pipeline,
 * and the vertex slots and bind groups set so far. Beginning a pass resets that state, the setters
 * update it, and draws are checked against it. Mistakes are not returned to the caller but stored
 * in the list, where the first one stays. A pass must end before copies are recorded or the
 * encoder is finished.
 */
#include "text_format.hpp"

#include "state.hpp"

namespace tarvel::gpu {
namespace detail {

// Keeps the first error and drops later ones, since those are often only consequences of it.
// Recording goes on after a failure, so callers decide for themselves whether to skip the command.
void CommandList::fail(std::string message) {
  if (!error) error = Error{ErrorKind::Validation, label, std::move(message), {}};
}

} // namespace detail

// ---- encoder -----------------------------------------------------------

const std::string& CommandEncoder::label() const { return list_->label; }

// Checks the attachments, records their formats for set_pipeline to compare with, and opens the
// pass. A RenderPass comes back even after an error, so the caller can carry on and find the error
// in the list.
RenderPass CommandEncoder::begin_render_pass(const RenderPassDescriptor& descriptor) {
  auto& list = *list_;
  if (list.finished) {
    list.fail("render pass begun on a finished encoder");
    return RenderPass(list_);
  }
  if (list.pass_open) list.fail(detail::format("render pass \"{}\" begun while another is open", descriptor.label));
  detail::BeginPassCmd begin;
  begin.label = descriptor.label;
  begin.width = 0;
  begin.height = 0;
  // Nothing carries over from an earlier pass: pipeline, index buffer, vertex slots and bind
  // groups must all be set again before a draw.
  list.pass_color_formats.clear();
  list.pass_depth_format.reset();
  list.pass_pipeline.reset();
  list.pass_index_format.reset();
  list.pass_vertex_slots = 0;
  list.pass_bind_groups = 0;
  auto take_size = [&](const TextureView& view) {
    // Width 0 means no attachment has been seen yet. The first one sets the pass size and the
    // others must equal it.
    if (begin.width == 0) {
      begin.width = view.width();
      begin.height = view.height();
    } else if (begin.width != view.width() || begin.height != view.height()) {
      list.fail(detail::format("attachments of render pass \"{}\" differ in size", descriptor.label));
    }
  };
  for (const auto& attachment : descriptor.color_attachments) {
    if (!attachment) {
      // An empty slot is still recorded, so that later attachments keep their index. With slots
      // {none, A}, A stays at colour attachment 1 and is compared with pipeline target 1.
      begin.colors.emplace_back();
      list.pass_color_formats.emplace_back();
      continue;
    }
    if (!attachment->view || is_depth_stencil(attachment->view.format()) ||
        !has_flag(attachment->view.texture().usage(), TextureUsage::RenderAttachment)) {
      list.fail(detail::format("colour attachment of render pass \"{}\" is not a renderable colour view", descriptor.label));
      // A refused attachment becomes an empty slot for the same reason: the indices after it must
      // not shift.
      begin.colors.emplace_back();
      list.pass_color_formats.emplace_back();
      continue;
    }
    if (attachment->resolve_target) list.fail("resolve targets are not supported (one sample only)");
    take_size(attachment->view);
    begin.colors.push_back(detail::ColorAttachmentCmd{attachment->view.state(), attachment->load, attachment->store,
                                                      attachment->clear_value});
    list.pass_color_formats.push_back(attachment->view.format());
  }
  if (const auto& depth = descriptor.depth_stencil_attachment) {
    if (!depth->view || !is_depth_stencil(depth->view.format()) ||
        !has_flag(depth->view.texture().usage(), TextureUsage::RenderAttachment)) {
      list.fail(detail::format("depth-stencil attachment of render pass \"{}\" is not a depth-stencil view",
                            descriptor.label));
    } else {
      take_size(depth->view);
      begin.depth = detail::DepthAttachmentCmd{depth->view.state(), depth->depth_load, depth->depth_store,
                                               depth->depth_clear_value, depth->stencil_load, depth->stencil_store,
                                               depth->stencil_clear_value};
      list.pass_depth_format = depth->view.format();
    }
  }
  // Replay takes its viewport and scissor from this size, so a pass needs at least one real
  // attachment. This also triggers when all were refused, but then the earlier error is the one
  // kept.
  if (begin.width == 0) list.fail(detail::format("render pass \"{}\" has no attachment", descriptor.label));
  list.pass_open = true;
  list.commands.emplace_back(std::move(begin));
  return RenderPass(list_);
}

// Ranges are checked now against the buffers' fixed sizes. Sizes must be multiples of 4, like the
// buffer sizes themselves.
void CommandEncoder::copy_buffer_to_buffer(const Buffer& source, std::uint64_t source_offset,
                                           const Buffer& destination, std::uint64_t destination_offset,
                                           std::uint64_t size) {
  auto& list = *list_;
  if (list.pass_open) list.fail("copy recorded inside a render pass");
  if (!source || !destination || source_offset + size > source.size() ||
      destination_offset + size > destination.size() || size % 4 != 0) {
    list.fail("buffer copy outside its buffers");
    return;
  }
  list.commands.emplace_back(
      detail::CopyBufferCmd{source.state(), source_offset, destination.state(), destination_offset, size});
}

namespace {

// Why `at` cannot take a width × height region, or empty when it can.
std::string outside_texture(const ImageCopyTexture& at, Extent3d size) {
  // Dereferences the texture's state, so the caller must have checked that the handle is not
  // empty.
  const auto& descriptor = at.texture.state()->descriptor;
  if (at.mip_level >= descriptor.mip_level_count) {
    return detail::format("mip level {} of texture \"{}\" does not exist", at.mip_level, descriptor.label);
  }
  // Each level halves the one before, rounding down but never below 1: a width of 5 is 2 at level
  // 1 and 1 at level 2, and at level 3 the shift gives 0, which max lifts to 1.
  const std::uint64_t width = std::max<std::uint32_t>(1, descriptor.size.width >> at.mip_level);
  const std::uint64_t height = std::max<std::uint32_t>(1, descriptor.size.height >> at.mip_level);
  // The sum is made in 64 bits so that a large origin cannot wrap around to a small value. On a
  // level 64 wide, origin 60 with width 8 gives 68 and is refused.
  if (at.origin_x + std::uint64_t{size.width} > width || at.origin_y + std::uint64_t{size.height} > height) {
    return detail::format("texture copy leaves texture \"{}\"", descriptor.label);
  }
  return {};
}

} // namespace

// The checks run from cheap to specific, and each failure leaves the copy unrecorded. The
// exception is an open pass, which is noted as an error while the remaining checks still run.
void CommandEncoder::copy_texture_to_texture(const ImageCopyTexture& source, const ImageCopyTexture& destination,
                                             Extent3d size) {
  auto& list = *list_;
  if (list.pass_open) list.fail("copy recorded inside a render pass");
  if (!source.texture || !destination.texture) {
    list.fail("texture copy without a texture");
    return;
  }
  const auto& from = source.texture.state()->descriptor;
  const auto& to = destination.texture.state()->descriptor;
  if (!has_flag(from.usage, TextureUsage::CopySrc)) {
    list.fail(detail::format("texture \"{}\" is copied from without the copy-source usage", from.label));
    return;
  }
  if (!has_flag(to.usage, TextureUsage::CopyDst)) {
    list.fail(detail::format("texture \"{}\" is copied into without the copy-destination usage", to.label));
    return;
  }
  if (is_depth_stencil(from.format) || is_depth_stencil(to.format)) {
    list.fail("depth-stencil textures are not copied");
    return;
  }
  // Replay copies with glCopyImageSubData, which moves raw texel data and converts nothing, so the
  // two formats have to be compatible beforehand.
  if (!copy_compatible(from.format, to.format)) {
    list.fail(detail::format("texture copy from {} into {}: the formats differ", format_name(from.format),
                             format_name(to.format)));
    return;
  }
  // Replay passes layer 0 and a depth of 1, so any other count would not be honoured.
  if (size.depth_or_array_layers != 1) {
    list.fail("texture copies are of one layer");
    return;
  }
  for (const auto* at : {&source, &destination}) {
    if (auto why = outside_texture(*at, size); !why.empty()) {
      list.fail(std::move(why));
      return;
    }
  }
  // Refuses any copy within one level of one texture, even when the two rectangles do not overlap.
  // Copies between different levels of the same texture are allowed.
  if (source.texture.state() == destination.texture.state() && source.mip_level == destination.mip_level) {
    list.fail(detail::format("texture copy within one level of texture \"{}\"", from.label));
    return;
  }
  list.commands.emplace_back(detail::CopyTextureCmd{source.texture.state(), source.mip_level, source.origin_x,
                                                    source.origin_y, destination.texture.state(),
                                                    destination.mip_level, destination.origin_x,
                                                    destination.origin_y, size.width, size.height});
}

// The command buffer shares the encoder's list instead of copying it, along with any error stored
// there. The finished flag makes a later begin_render_pass fail.
CommandBuffer CommandEncoder::finish() {
  if (list_->pass_open) list_->fail("command encoder finished while a render pass is open");
  list_->finished = true;
  return CommandBuffer(list_);
}

// ---- render pass -------------------------------------------------------

RenderPass::RenderPass(std::shared_ptr<detail::CommandList> list) : list_(std::move(list)) {}
// Leaves the source with an empty list, so its destructor ends nothing. Otherwise destroying the
// moved-from object would close the pass still in use.
RenderPass::RenderPass(RenderPass&& other) noexcept : list_(std::move(other.list_)) {}
// The pass held so far is ended before the other is taken over. The self check matters because
// end() clears list_, which would lose the pass being assigned.
RenderPass& RenderPass::operator=(RenderPass&& other) noexcept {
  if (this != &other) {
    end();
    list_ = std::move(other.list_);
  }
  return *this;
}
RenderPass::~RenderPass() { end(); }

// May be called more than once: the first call clears list_, so the destructor or a second call
// finds nothing to do. After it, all setters and draws on this object return silently.
void RenderPass::end() {
  if (!list_) return;
  if (list_->pass_open) {
    list_->commands.emplace_back(detail::EndPassCmd{});
    list_->pass_open = false;
  }
  list_.reset();
}

// A mismatch with the pass is stored as an error, but the pipeline is still recorded as current,
// so the following draws are checked against it.
void RenderPass::set_pipeline(const RenderPipeline& pipeline) {
  if (!list_) return;
  auto& list = *list_;
  if (!pipeline) {
    list.fail("set_pipeline without a pipeline");
    return;
  }
  const auto& state = *pipeline.state();
  // The pipeline must fit the pass, as WebGPU validates.
  const std::optional<TextureFormat> depth =
      state.depth_stencil ? std::optional(state.depth_stencil->format) : std::nullopt;
  // Both sides are optional, so this also fails when only one of the pipeline and the pass has a
  // depth-stencil format.
  if (depth != list.pass_depth_format) {
    list.fail(detail::format("pipeline \"{}\" depth-stencil format does not match the pass", state.label));
  }
  // Formats as ints, -1 for an empty slot (optional compares trip GCC's
  // maybe-uninitialized analysis at -O3).
  for (std::size_t i = 0; i < std::max(state.targets.size(), list.pass_color_formats.size()); ++i) {
    // The loop runs to the longer of the two lists, with -1 beyond the end of the shorter. One
    // pipeline target in a pass with two filled attachments therefore fails at index 1, while a
    // missing target against an empty slot matches.
    int target = -1;
    if (i < state.targets.size() && state.targets[i].has_value()) target = static_cast<int>(state.targets[i]->format);
    int attachment = -1;
    if (i < list.pass_color_formats.size() && list.pass_color_formats[i].has_value()) {
      attachment = static_cast<int>(*list.pass_color_formats[i]);
    }
    if (target != attachment) {
      list.fail(detail::format("pipeline \"{}\" colour target {} does not match the pass", state.label, i));
    }
  }
  list.pass_pipeline = pipeline.state();
  list.commands.emplace_back(detail::SetPipelineCmd{pipeline.state()});
}

void RenderPass::set_bind_group(std::uint32_t index, const BindGroup& group) {
  if (!list_) return;
  if (!group || index >= kMaxBindGroups) {
    list_->fail(detail::format("set_bind_group({}) without a group or above the group limit", index));
    return;
  }
  // One bit per group index, so setting group 2 adds 4 to the mask. Bits survive a change of
  // pipeline within the pass, and ready_to_draw tests them.
  list_->pass_bind_groups |= 1u << index;
  list_->commands.emplace_back(detail::SetBindGroupCmd{index, group.state()});
}

void RenderPass::set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset) {
  if (!list_) return;
  // An offset equal to the buffer size is accepted here.
  if (!buffer || !has_flag(buffer.usage(), BufferUsage::Vertex) || offset > buffer.size()) {
    list_->fail(detail::format("vertex buffer at slot {} lacks the vertex usage or the offset leaves it", slot));
    return;
  }
  // Replay keeps 16 vertex slots in its PassState, so this bound and that array size have to
  // change together.
  if (slot >= 16) {
    list_->fail(detail::format("vertex buffer slot {} is above 15", slot));
    return;
  }
  list_->pass_vertex_slots |= 1u << slot;
  list_->commands.emplace_back(detail::SetVertexBufferCmd{slot, buffer.state(), offset});
}

void RenderPass::set_index_buffer(const Buffer& buffer, IndexFormat format, std::uint64_t offset) {
  if (!list_) return;
  if (!buffer || !has_flag(buffer.usage(), BufferUsage::Index) || offset > buffer.size()) {
    list_->fail("index buffer lacks the index usage or the offset leaves it");
    return;
  }
  // Doubles as the mark that an index buffer is set, which draw_indexed tests.
  list_->pass_index_format = format;
  list_->commands.emplace_back(detail::SetIndexBufferCmd{buffer.state(), format, offset});
}

// Lasts until the next call or the next pass, since replay starts every pass with a viewport
// covering the whole attachment.
void RenderPass::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
  if (!list_) return;
  list_->commands.emplace_back(detail::SetViewportCmd{x, y, width, height, min_depth, max_depth});
}

void RenderPass::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  if (!list_) return;
  list_->commands.emplace_back(detail::SetScissorCmd{x, y, width, height});
}

void RenderPass::set_stencil_reference(std::uint32_t reference) {
  if (!list_) return;
  list_->commands.emplace_back(detail::SetStencilReferenceCmd{reference});
}

void RenderPass::set_blend_constant(Color color) {
  if (!list_) return;
  list_->commands.emplace_back(detail::SetBlendConstantCmd{color});
}

namespace {

// What WebGPU checks at a draw: every vertex buffer and bind group the
// pipeline reads has been set (GL would read buffer 0 or stale bindings).
bool ready_to_draw(detail::CommandList& list) {
  // Stops at the first thing missing. A false result means the error is already stored and the
  // caller should record nothing.
  if (!list.pass_pipeline) {
    list.fail("draw without a pipeline");
    return false;
  }
  const auto& pipeline = *list.pass_pipeline;
  // Slots are required from 0 up to the pipeline's buffer count; extra slots that were set do no
  // harm. With two buffers, a mask of 5 has bits 0 and 2, so slot 1 is reported.
  for (std::size_t slot = 0; slot < pipeline.buffers.size(); ++slot) {
    if ((list.pass_vertex_slots & (1u << slot)) == 0) {
      list.fail(detail::format("pipeline \"{}\" draws without a vertex buffer at slot {}", pipeline.label, slot));
      return false;
    }
  }
  // A pipeline without a layout skips the bind group check entirely.
  if (pipeline.layout) {
    for (std::size_t group = 0; group < pipeline.layout->groups.size(); ++group) {
      if ((list.pass_bind_groups & (1u << group)) == 0) {
        list.fail(detail::format("pipeline \"{}\" draws without a bind group at index {}", pipeline.label, group));
        return false;
      }
    }
  }
  return true;
}

} // namespace

void RenderPass::draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                      std::uint32_t first_instance) {
  if (!list_ || !ready_to_draw(*list_)) return;
  list_->commands.emplace_back(detail::DrawCmd{vertex_count, instance_count, first_vertex, first_instance});
}

// Needs an index buffer on top of what draw() needs. Its format was stored by set_index_buffer and
// is cleared at each new pass.
void RenderPass::draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                              std::int32_t base_vertex, std::uint32_t first_instance) {
  if (!list_ || !ready_to_draw(*list_)) return;
  if (!list_->pass_index_format) {
    list_->fail("draw_indexed without an index buffer");
    return;
  }
  list_->commands.emplace_back(
      detail::DrawIndexedCmd{index_count, instance_count, first_index, base_vertex, first_instance});
}

} // namespace tarvel::gpu
