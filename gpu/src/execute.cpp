// Replays recorded commands on the GL context at submit time.

#include <algorithm>
#include <array>
#include <optional>

#include "state.hpp"

namespace tarvel::gpu::detail {
namespace {

// Always shares the return after the switch with any value outside the enum. Having no default
// lets compilers warn when a new enumerator is not handled; the other conversions below are built
// the same way.
GLenum compare_gl(CompareFunction function) {
  switch (function) {
    case CompareFunction::Never: return GL_NEVER;
    case CompareFunction::Less: return GL_LESS;
    case CompareFunction::Equal: return GL_EQUAL;
    case CompareFunction::LessEqual: return GL_LEQUAL;
    case CompareFunction::Greater: return GL_GREATER;
    case CompareFunction::NotEqual: return GL_NOTEQUAL;
    case CompareFunction::GreaterEqual: return GL_GEQUAL;
    case CompareFunction::Always: break;
  }
  return GL_ALWAYS;
}

GLenum stencil_op_gl(StencilOperation op) {
  switch (op) {
    case StencilOperation::Keep: return GL_KEEP;
    case StencilOperation::Zero: return GL_ZERO;
    case StencilOperation::Replace: return GL_REPLACE;
    case StencilOperation::Invert: return GL_INVERT;
    case StencilOperation::IncrementClamp: return GL_INCR;
    case StencilOperation::DecrementClamp: return GL_DECR;
    case StencilOperation::IncrementWrap: return GL_INCR_WRAP;
    case StencilOperation::DecrementWrap: return GL_DECR_WRAP;
  }
  return GL_KEEP;
}

// Serves both the colour and the alpha factors: in the alpha position GL reads its colour factors
// as their alpha component. The two Constant cases use the colour given to glBlendColor.
GLenum blend_factor_gl(BlendFactor factor) {
  switch (factor) {
    case BlendFactor::Zero: return GL_ZERO;
    case BlendFactor::One: return GL_ONE;
    case BlendFactor::Src: return GL_SRC_COLOR;
    case BlendFactor::OneMinusSrc: return GL_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SrcAlpha: return GL_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::Dst: return GL_DST_COLOR;
    case BlendFactor::OneMinusDst: return GL_ONE_MINUS_DST_COLOR;
    case BlendFactor::DstAlpha: return GL_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case BlendFactor::Constant: return GL_CONSTANT_COLOR;
    case BlendFactor::OneMinusConstant: return GL_ONE_MINUS_CONSTANT_COLOR;
    case BlendFactor::SrcAlphaSaturated: return GL_SRC_ALPHA_SATURATE;
  }
  return GL_ONE;
}

GLenum blend_op_gl(BlendOperation op) {
  switch (op) {
    case BlendOperation::Add: return GL_FUNC_ADD;
    case BlendOperation::Subtract: return GL_FUNC_SUBTRACT;
    case BlendOperation::ReverseSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case BlendOperation::Min: return GL_MIN;
    case BlendOperation::Max: return GL_MAX;
  }
  return GL_FUNC_ADD;
}

struct VertexSlot {
  std::shared_ptr<BufferState> buffer;
  std::uint64_t offset{0};
};

// State of the pass being replayed.
struct PassState {
  GLuint framebuffer{0};
  std::uint32_t width{0};
  std::uint32_t height{0};
  // Counts empty slots too, so that apply_pipeline reaches every draw buffer index of the pass.
  std::size_t color_count{0};
  // Not owned: it points at the pipeline held by the recorded command, so the command list has to
  // outlive the replay. Null until the pass sets a pipeline.
  const RenderPipelineState* pipeline{nullptr};
  std::uint32_t stencil_reference{0};
  std::array<VertexSlot, 16> vertex_buffers{};
  // Set whenever the pipeline, a vertex buffer or the index buffer changes; the next draw then
  // attaches them all anew.
  bool vertex_buffers_dirty{true};
  std::shared_ptr<BufferState> index_buffer;
  IndexFormat index_format{IndexFormat::Uint32};
  std::uint64_t index_offset{0};
  // Attachments whose contents may be dropped, gathered in begin_pass and used in end_pass.
  std::vector<GLenum> discard_on_end;
};

// GL sets the reference together with the compare function and read mask, while WebGPU sets it
// apart from the pipeline. So this runs when either one changes, and it needs pass.pipeline to be
// set.
void apply_stencil(const PassState& pass) {
  const auto& ds = pass.pipeline->depth_stencil;
  if (!ds) return;
  const auto reference = static_cast<GLint>(pass.stencil_reference);
  glStencilFuncSeparate(GL_FRONT, compare_gl(ds->stencil_front.compare), reference, ds->stencil_read_mask);
  glStencilFuncSeparate(GL_BACK, compare_gl(ds->stencil_back.compare), reference, ds->stencil_read_mask);
}

// GL keeps its state between pipelines, so each branch sets or disables its feature explicitly;
// anything left out would leak in from the pipeline before.
void apply_pipeline(PassState& pass, const RenderPipelineState& pipeline) {
  pass.pipeline = &pipeline;
  // Buffer attachments live in the vertex array, and each pipeline brings its own, so the pass's
  // buffers have to be attached to this one as well.
  pass.vertex_buffers_dirty = true;
  glUseProgram(pipeline.program);
  glBindVertexArray(pipeline.vertex_array);

  if (pipeline.primitive.cull_mode == CullMode::None) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(pipeline.primitive.cull_mode == CullMode::Front ? GL_FRONT : GL_BACK);
  }
  glFrontFace(pipeline.primitive.front_face == FrontFace::Ccw ? GL_CCW : GL_CW);

  if (const auto& ds = pipeline.depth_stencil) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(compare_gl(ds->depth_compare));
    glDepthMask(ds->depth_write_enabled ? GL_TRUE : GL_FALSE);
    glEnable(GL_STENCIL_TEST);
    glStencilOpSeparate(GL_FRONT, stencil_op_gl(ds->stencil_front.fail_op), stencil_op_gl(ds->stencil_front.depth_fail_op),
                        stencil_op_gl(ds->stencil_front.pass_op));
    glStencilOpSeparate(GL_BACK, stencil_op_gl(ds->stencil_back.fail_op), stencil_op_gl(ds->stencil_back.depth_fail_op),
                        stencil_op_gl(ds->stencil_back.pass_op));
    glStencilMask(ds->stencil_write_mask);
    // Reads pass.pipeline, which is why that pointer is assigned at the top of this function.
    apply_stencil(pass);
  } else {
    // With the depth test off GL also writes no depth, so the depth mask can stay as it was.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
  }

  // Runs over the pass's attachments, not the pipeline's targets, so attachments the pipeline does
  // not write get masked off. Otherwise they would keep the open mask from a clear or the mask of
  // an earlier pipeline.
  for (std::size_t i = 0; i < pass.color_count; ++i) {
    const auto index = static_cast<GLuint>(i);
    // The conditional yields a temporary optional, which the const reference keeps alive for the
    // rest of the iteration.
    const auto& target = i < pipeline.targets.size() ? pipeline.targets[i] : std::nullopt;
    if (!target) {
      glColorMaski(index, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      glDisablei(GL_BLEND, index);
      continue;
    }
    const auto mask = static_cast<std::uint32_t>(target->write_mask);
    // Bits 1, 2, 4 and 8 stand for red, green, blue and alpha: a mask of 7 writes colour and
    // leaves alpha alone.
    glColorMaski(index, (mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
    // Blend settings are used only for formats of the float kind; for integer formats blending is
    // switched off even if the pipeline asks for it.
    if (target->blend && format_info(target->format).kind == FormatInfo::Kind::Float) {
      const auto& blend = *target->blend;
      glEnablei(GL_BLEND, index);
      glBlendFuncSeparatei(index, blend_factor_gl(blend.color.src_factor), blend_factor_gl(blend.color.dst_factor),
                           blend_factor_gl(blend.alpha.src_factor), blend_factor_gl(blend.alpha.dst_factor));
      glBlendEquationSeparatei(index, blend_op_gl(blend.color.operation), blend_op_gl(blend.alpha.operation));
    } else {
      glDisablei(GL_BLEND, index);
    }
  }
}

// Attaches the pass's buffers to the current pipeline's vertex array. Done at draw time because
// the stride comes from the pipeline, which may be set before or after the buffers.
void bind_vertex_buffers(PassState& pass) {
  const auto& pipeline = *pass.pipeline;
  for (std::size_t slot = 0; slot < pipeline.buffers.size() && slot < pass.vertex_buffers.size(); ++slot) {
    const auto& bound = pass.vertex_buffers[slot];
    const auto stride = static_cast<GLsizei>(pipeline.buffers[slot].array_stride);
    // Name 0 detaches the slot, so a buffer left in this vertex array by an earlier pass is not
    // read.
    glVertexArrayVertexBuffer(pipeline.vertex_array, static_cast<GLuint>(slot), bound.buffer ? bound.buffer->name : 0,
                              static_cast<GLintptr>(bound.offset), stride);
  }
  glVertexArrayElementBuffer(pipeline.vertex_array, pass.index_buffer ? pass.index_buffer->name : 0);
  pass.vertex_buffers_dirty = false;
}

// Pooled storage is zeroed only when the pass loads it; a pass that clears
// every aspect defines its contents itself.
void settle_stale(TextureState& texture, bool loads) {
  if (loads) {
    // A load would expose what the storage held before, so it must be zeroed first.
    texture.zero_if_stale();
  } else {
    // The coming clear overwrites everything, so dropping the mark is enough and saves a fill.
    texture.stale = false;
  }
}

// Sets up the framebuffer, puts the dynamic state back to its starting values and performs the
// clears. GL remembers viewport, scissor and blend colour from the previous pass, so all of them
// are set again here.
void begin_pass(DeviceState& device, PassState& pass, const BeginPassCmd& begin) {
  pass = PassState{};
  // This has to come before the clears below: zeroing a texture afterwards would wipe out the
  // clear colour.
  for (const auto& color : begin.colors) {
    if (color) settle_stale(*color->view->texture, color->load == LoadOp::Load);
  }
  if (const auto& depth = begin.depth) {
    // Depth and stencil share one texture, so loading either aspect calls for zeroing. If the
    // other aspect is to be cleared, that clear runs later and still wins.
    settle_stale(*depth->view->texture, depth->depth_load == LoadOp::Load || depth->stencil_load == LoadOp::Load);
  }
  // The key holds name and level for each colour slot and then for depth, with 0, 0 for an empty
  // one. Colour texture 7 and depth texture 9, both at level 0, give {7, 0, 9, 0}; without the
  // depth texture it is {7, 0, 0, 0}.
  std::vector<GLuint> key;
  std::vector<GLuint> names;
  std::vector<GLuint> levels;
  for (const auto& color : begin.colors) {
    names.push_back(color ? color->view->gl_name() : 0);
    levels.push_back(color ? color->view->attach_level() : 0);
    key.push_back(names.back());
    key.push_back(levels.back());
  }
  const GLuint depth_name = begin.depth ? begin.depth->view->gl_name() : 0;
  const GLuint depth_level = begin.depth ? begin.depth->view->attach_level() : 0;
  key.push_back(depth_name);
  key.push_back(depth_level);
  pass.framebuffer = device.framebuffer_for(key, names, levels, depth_name, depth_level);
  pass.width = begin.width;
  pass.height = begin.height;
  pass.color_count = begin.colors.size();

  // The length of -1 tells GL that the text is null-terminated. The group is popped in end_pass,
  // so each begin needs its matching end.
  glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, -1, begin.label.empty() ? "render_pass" : begin.label.c_str());
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, pass.framebuffer);
  glViewport(0, 0, static_cast<GLsizei>(pass.width), static_cast<GLsizei>(pass.height));
  glDepthRangef(0.0f, 1.0f);
  glScissor(0, 0, static_cast<GLsizei>(pass.width), static_cast<GLsizei>(pass.height));
  glBlendColor(0.0f, 0.0f, 0.0f, 0.0f);

  // WebGPU clears ignore write masks; GL's honour them.
  glDisable(GL_SCISSOR_TEST);
  // Runs with the scissor test off, because GL clears would otherwise be cut to the scissor
  // rectangle.
  for (std::size_t i = 0; i < begin.colors.size(); ++i) {
    const auto& color = begin.colors[i];
    if (!color) continue;
    const auto buffer = static_cast<GLint>(i);
    if (color->load == LoadOp::Clear) {
      // An earlier pipeline may have left this buffer's mask partly closed. It stays open after
      // the clear until apply_pipeline sets the next one.
      glColorMaski(static_cast<GLuint>(i), GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      const auto& c = color->clear_value;
      // GL wants the clear call to match the component type of the attachment, so the clear value
      // is converted to unsigned, signed or float first; a red of 3.0 becomes the integer 3 in a
      // Uint format.
      switch (format_info(color->view->format).kind) {
        case FormatInfo::Kind::Uint: {
          const std::array<GLuint, 4> v{static_cast<GLuint>(c.r), static_cast<GLuint>(c.g), static_cast<GLuint>(c.b),
                                        static_cast<GLuint>(c.a)};
          glClearNamedFramebufferuiv(pass.framebuffer, GL_COLOR, buffer, v.data());
          break;
        }
        case FormatInfo::Kind::Sint: {
          const std::array<GLint, 4> v{static_cast<GLint>(c.r), static_cast<GLint>(c.g), static_cast<GLint>(c.b),
                                       static_cast<GLint>(c.a)};
          glClearNamedFramebufferiv(pass.framebuffer, GL_COLOR, buffer, v.data());
          break;
        }
        default: {
          const std::array<GLfloat, 4> v{static_cast<GLfloat>(c.r), static_cast<GLfloat>(c.g),
                                         static_cast<GLfloat>(c.b), static_cast<GLfloat>(c.a)};
          glClearNamedFramebufferfv(pass.framebuffer, GL_COLOR, buffer, v.data());
          break;
        }
      }
    }
    if (color->store == StoreOp::Discard) pass.discard_on_end.push_back(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i));
  }
  if (const auto& depth = begin.depth) {
    const bool clear_depth = depth->depth_load == LoadOp::Clear;
    const bool clear_stencil = depth->stencil_load == LoadOp::Clear;
    // Both masks are opened for the same reason as the colour masks: GL clears write only the bits
    // these let through.
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    const auto stencil = static_cast<GLint>(depth->stencil_clear_value);
    // Each aspect has its own load operation. Both are cleared in one call where possible, and
    // otherwise only the one that asks for it, leaving the other's contents in place.
    if (clear_depth && clear_stencil) {
      glClearNamedFramebufferfi(pass.framebuffer, GL_DEPTH_STENCIL, 0, depth->depth_clear_value, stencil);
    } else if (clear_depth) {
      glClearNamedFramebufferfv(pass.framebuffer, GL_DEPTH, 0, &depth->depth_clear_value);
    } else if (clear_stencil) {
      glClearNamedFramebufferiv(pass.framebuffer, GL_STENCIL, 0, &stencil);
    }
    // The combined attachment point covers both aspects, so it is discarded only when neither is
    // to be stored. If just one is marked as discard, both are kept.
    if (depth->depth_store == StoreOp::Discard && depth->stencil_store == StoreOp::Discard) {
      pass.discard_on_end.push_back(GL_DEPTH_STENCIL_ATTACHMENT);
    }
  }
  // Stays on for the whole pass. Until a scissor command arrives the rectangle is the full
  // attachment size, so draws lose nothing.
  glEnable(GL_SCISSOR_TEST);
}

// Invalidation has to come before the reset below, which forgets the framebuffer and the list of
// attachments.
void end_pass(PassState& pass) {
  if (!pass.discard_on_end.empty()) {
    glInvalidateNamedFramebufferData(pass.framebuffer, static_cast<GLsizei>(pass.discard_on_end.size()),
                                     pass.discard_on_end.data());
  }
  glPopDebugGroup();
  // Also releases the references to the vertex and index buffers, and drops the pipeline pointer.
  pass = PassState{};
}

// What the replay has bound at each binding point, so that a bind group that names what is
// already there sends nothing: a software driver revalidates its whole stage on every bind.
struct BoundPoints {
  // The same buffer at another offset or size is a different binding, so all three fields take
  // part in the comparison.
  struct Range {
    GLuint name{0};
    std::uint64_t offset{0};
    std::uint64_t size{0};
    friend bool operator==(const Range&, const Range&) = default;
  };
  static constexpr std::size_t kPoints = 4 * kBindingsPerGroup;
  std::array<std::optional<Range>, kPoints> uniform{}, storage{};
  // An empty optional means nothing is known about the point. That differs from a recorded 0,
  // which means the point is known to have nothing bound.
  std::array<std::optional<GLuint>, kPoints> texture{}, sampler{};

  // True when `slot` already holds `value`; records it otherwise.
  template <class T>
  static bool held(std::array<std::optional<T>, kPoints>& slots, GLuint point, const T& value) {
    // A point beyond the tables is never remembered, so the caller binds it every time: slower,
    // but still correct.
    if (point >= kPoints) return false;
    // An empty optional never equals a value, so the first use of a point always leads to a real
    // bind.
    if (slots[point] == value) return true;
    slots[point] = value;
    return false;
  }
};

// Sends GL only the bindings that differ from what this replay bound before. The record outlives
// pass boundaries, so a group used again in the next pass costs no GL calls.
void bind_group(BoundPoints& bound, std::uint32_t index, const BindGroupState& group) {
  for (const auto& resource : group.resources) {
    // Group index and binding are folded into one number because GL has no bind groups, just flat
    // binding points for each kind of resource.
    const GLuint point = binding_point(index, resource.binding);
    switch (resource.type) {
      case BindingType::UniformBuffer:
        if (!BoundPoints::held(bound.uniform, point, {resource.buffer->name, resource.offset, resource.size}))
          glBindBufferRange(GL_UNIFORM_BUFFER, point, resource.buffer->name, static_cast<GLintptr>(resource.offset),
                            static_cast<GLsizeiptr>(resource.size));
        break;
      case BindingType::StorageBuffer:
        if (!BoundPoints::held(bound.storage, point, {resource.buffer->name, resource.offset, resource.size}))
          glBindBufferRange(GL_SHADER_STORAGE_BUFFER, point, resource.buffer->name,
                            static_cast<GLintptr>(resource.offset), static_cast<GLsizeiptr>(resource.size));
        break;
      case BindingType::Texture: {
        if (!BoundPoints::held(bound.texture, point, resource.view->gl_name()))
          glBindTextureUnit(point, resource.view->gl_name());
        // Sampler 0 makes GL fall back to the texture's own sampling parameters. It is bound
        // explicitly, as the unit could still hold the sampler of an earlier group.
        const GLuint sampler = resource.sampler ? resource.sampler->name : 0;
        // Texture and sampler share the unit number but are tracked apart, so changing one does
        // not send the other again.
        if (!BoundPoints::held(bound.sampler, point, sampler)) glBindSampler(point, sampler);
        break;
      }
      case BindingType::Sampler: break; // bound with its texture
    }
  }
}

// One overload per command type, chosen by std::visit; a new command does not compile until it has
// one here. The pass state is reset at each pass, while the record of bound points lasts for the
// whole list.
struct Executor {
  DeviceState& device;
  PassState pass;
  BoundPoints bound;

  void operator()(const BeginPassCmd& c) { begin_pass(device, pass, c); }
  void operator()(const EndPassCmd&) { end_pass(pass); }
  void operator()(const SetPipelineCmd& c) { apply_pipeline(pass, *c.pipeline); }
  void operator()(const SetBindGroupCmd& c) { bind_group(bound, c.index, *c.group); }
  // Only stores the buffer. It is attached at the next draw, so setting a slot several times in
  // between costs a single attach.
  void operator()(const SetVertexBufferCmd& c) {
    if (c.slot < pass.vertex_buffers.size()) pass.vertex_buffers[c.slot] = VertexSlot{c.buffer, c.offset};
    pass.vertex_buffers_dirty = true;
  }
  // The format and offset are kept here because GL takes them with each draw call; only the buffer
  // itself belongs to the vertex array.
  void operator()(const SetIndexBufferCmd& c) {
    pass.index_buffer = c.buffer;
    pass.index_format = c.format;
    pass.index_offset = c.offset;
    pass.vertex_buffers_dirty = true;
  }
  void operator()(const SetViewportCmd& c) {
    glViewportIndexedf(0, c.x, c.y, c.width, c.height);
    glDepthRangef(c.min_depth, c.max_depth);
  }
  void operator()(const SetScissorCmd& c) {
    glScissor(static_cast<GLint>(c.x), static_cast<GLint>(c.y), static_cast<GLsizei>(c.width),
              static_cast<GLsizei>(c.height));
  }
  void operator()(const SetStencilReferenceCmd& c) {
    pass.stencil_reference = c.reference;
    // Before the first pipeline there is no compare function to send along. The stored value is
    // then picked up by apply_pipeline.
    if (pass.pipeline != nullptr) apply_stencil(pass);
  }
  void operator()(const SetBlendConstantCmd& c) {
    glBlendColor(static_cast<GLfloat>(c.color.r), static_cast<GLfloat>(c.color.g), static_cast<GLfloat>(c.color.b),
                 static_cast<GLfloat>(c.color.a));
  }
  // pass.pipeline is set by now, because ready_to_draw lets no draw be recorded before a pipeline.
  void operator()(const DrawCmd& c) {
    if (pass.vertex_buffers_dirty) bind_vertex_buffers(pass);
    glDrawArraysInstancedBaseInstance(pass.pipeline->topology, static_cast<GLint>(c.first_vertex),
                                      static_cast<GLsizei>(c.vertex_count), static_cast<GLsizei>(c.instance_count),
                                      c.first_instance);
  }
  void operator()(const DrawIndexedCmd& c) {
    if (pass.vertex_buffers_dirty) bind_vertex_buffers(pass);
    const bool wide = pass.index_format == IndexFormat::Uint32;
    // GL expects a byte offset into the index buffer, passed as a pointer. With 16-bit indices, a
    // buffer offset of 64 and first_index 6, it is 64 + 6 * 2 = 76.
    const std::uint64_t offset = pass.index_offset + std::uint64_t{c.first_index} * (wide ? 4 : 2);
    glDrawElementsInstancedBaseVertexBaseInstance(
        pass.pipeline->topology, static_cast<GLsizei>(c.index_count), wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
        reinterpret_cast<const void*>(static_cast<std::uintptr_t>(offset)), static_cast<GLsizei>(c.instance_count),
        c.base_vertex, c.first_instance);
  }
  void operator()(const CopyBufferCmd& c) {
    glCopyNamedBufferSubData(c.source->name, c.destination->name, static_cast<GLintptr>(c.source_offset),
                             static_cast<GLintptr>(c.destination_offset), static_cast<GLsizeiptr>(c.size));
  }
  // Layer 0 and a depth of 1 on both sides match the single-layer rule that
  // copy_texture_to_texture enforces.
  void operator()(const CopyTextureCmd& c) {
    glCopyImageSubData(c.source->name, GL_TEXTURE_2D, static_cast<GLint>(c.source_level),
                       static_cast<GLint>(c.source_x), static_cast<GLint>(c.source_y), 0, c.destination->name,
                       GL_TEXTURE_2D, static_cast<GLint>(c.destination_level), static_cast<GLint>(c.destination_x),
                       static_cast<GLint>(c.destination_y), 0, static_cast<GLsizei>(c.width),
                       static_cast<GLsizei>(c.height), 1);
  }
};

} // namespace

// Replays the list strictly in recorded order on the current context, since each command may
// depend on state set by those before it.
void execute(DeviceState& device, const CommandList& list) {
  // The record of bound points starts empty for every list, because bindings made outside this
  // replay are not tracked in it.
  Executor executor{device, {}, {}};
  for (const auto& command : list.commands) std::visit(executor, command);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // With no vertex array bound, later element buffer binds cannot alter the one belonging to the
  // last pipeline.
  glBindVertexArray(0);
  glUseProgram(0);
}

} // namespace tarvel::gpu::detail
