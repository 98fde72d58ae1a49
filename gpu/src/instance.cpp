// The instance and its adapter: the GL context and the device it gives.
#include <algorithm>
#include <cstring>

#include "state.hpp"
#include "text_format.hpp"

namespace tarvel::gpu {

namespace {

// The value starts at 0 and GL leaves it alone on an error, so a rejected name reads as 0.
// Negative answers are clamped too: a plain cast would turn -1 into 4294967295.
std::uint32_t query_u32(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value < 0 ? 0 : static_cast<std::uint32_t>(value);
}

}  // namespace

std::expected<Instance, Error> Instance::create_headless() {
  auto context = create_headless_context();
  if (!context) return std::unexpected(context.error());
  return Instance(std::move(*context));
}

std::expected<DeviceAndQueue, Error> Adapter::request_device(const std::string& label) const {
  auto fail = [&](std::string message) {
    return std::unexpected(Error{ErrorKind::Context, label, std::move(message), {}});
  };
  // This comes first because the version, extension and limit queries below all need a current
  // context.
  if (!context_ || !context_->make_current()) return fail("no current GL context");
  // epoxy encodes the version as major * 10 + minor, so 4.5 is 45 and a 3.3 context is reported as
  // "3.3". The desktop check is separate because OpenGL ES uses the same numbering.
  if (epoxy_gl_version() < 45 || epoxy_is_desktop_gl() == 0) {
    return fail(detail::format("OpenGL 4.5 core is required, the context gives {}.{}", epoxy_gl_version() / 10,
                            epoxy_gl_version() % 10));
  }
  // The vertex prologue built by stage_source requires this extension and reads
  // gl_BaseInstanceARB.
  if (!epoxy_has_gl_extension("GL_ARB_shader_draw_parameters")) {
    return fail("GL_ARB_shader_draw_parameters is required (first-instance offsets in shaders)");
  }
  auto state = std::make_shared<detail::DeviceState>();
  state->context = context_;
  state->info.name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  state->info.version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  state->info.context = context_->description();
  state->has_anisotropy = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                          epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");

  Limits& limits = state->limits;
  limits.max_texture_dimension_2d = query_u32(GL_MAX_TEXTURE_SIZE);
  limits.max_uniform_buffer_binding_size = query_u32(GL_MAX_UNIFORM_BLOCK_SIZE);
  GLint64 ssbo_size = 0;
  // Read as 64 bits because a storage block limit may not fit in a GLint.
  glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &ssbo_size);
  limits.max_storage_buffer_binding_size = static_cast<std::uint64_t>(std::max<GLint64>(ssbo_size, 0));
  limits.max_storage_buffers_per_vertex_stage = query_u32(GL_MAX_VERTEX_SHADER_STORAGE_BLOCKS);
  limits.max_storage_buffers_per_fragment_stage = query_u32(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS);
  limits.max_vertex_attributes = query_u32(GL_MAX_VERTEX_ATTRIBS);
  limits.max_vertex_buffers = query_u32(GL_MAX_VERTEX_ATTRIB_BINDINGS);
  // WebGPU's 256: renderers size their dynamic offsets for it, GL needs less.
  limits.min_uniform_buffer_offset_alignment = std::max<std::uint32_t>(256, query_u32(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT));
  limits.min_storage_buffer_offset_alignment =
      std::max<std::uint32_t>(256, query_u32(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT));
  // The anisotropy enum is only valid with the extension; otherwise the limit keeps its default.
  if (state->has_anisotropy) {
    GLfloat anisotropy = 1.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
    limits.max_sampler_anisotropy = anisotropy;
  }

  // WebGPU's conventions: depth 0..1, row 0 of a target is its top row.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  // Makes GL encode linear shader output when the target is sRGB; without it the values would be
  // stored unencoded.
  glEnable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_SCISSOR_TEST);
  // Rows are tightly packed. GL's default alignment of 4 would read a 3-texel R8Unorm row as 4
  // bytes and skew the image.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Device and Queue share one state object, and through it the context.
  return DeviceAndQueue{Device(state), Queue(state)};
}

}  // namespace tarvel::gpu
