#include <algorithm>
#include <cstring>
#include "text_format.hpp"

#include "state.hpp"

namespace tarvel::gpu {
namespace detail {

void set_label(GLenum identifier, GLuint name, const std::string& label) {
  if (label.empty()) return;
  // GL caps label lengths (256 on Mesa); a longer label would be an error.
  const auto length = static_cast<GLsizei>(std::min<std::size_t>(label.size(), 255));
  glObjectLabel(identifier, name, length, label.data());
}

DeviceState::~DeviceState() {
  if (context) activate();
  for (auto& [key, framebuffer] : framebuffers) glDeleteFramebuffers(1, &framebuffer);
}

GLuint DeviceState::framebuffer_for(const std::vector<GLuint>& key, const std::vector<GLuint>& color_names,
                                    const std::vector<GLuint>& color_levels, GLuint depth_name,
                                    GLuint depth_level) {
  if (auto found = framebuffers.find(key); found != framebuffers.end()) return found->second;
  GLuint framebuffer = 0;
  glCreateFramebuffers(1, &framebuffer);
  std::vector<GLenum> draw_buffers;
  for (std::size_t i = 0; i < color_names.size(); ++i) {
    if (color_names[i] == 0) {
      draw_buffers.push_back(GL_NONE);
      continue;
    }
    glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), color_names[i],
                              static_cast<GLint>(color_levels[i]));
    draw_buffers.push_back(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i));
  }
  if (draw_buffers.empty()) {
    glNamedFramebufferDrawBuffer(framebuffer, GL_NONE);
  } else {
    glNamedFramebufferDrawBuffers(framebuffer, static_cast<GLsizei>(draw_buffers.size()), draw_buffers.data());
  }
  if (depth_name != 0) {
    glNamedFramebufferTexture(framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, depth_name, static_cast<GLint>(depth_level));
  }
  framebuffers.emplace(key, framebuffer);
  return framebuffer;
}

void DeviceState::forget_texture(GLuint name) {
  for (auto it = framebuffers.begin(); it != framebuffers.end();) {
    const auto& key = it->first;
    bool uses = false;
    for (std::size_t i = 0; i + 1 < key.size(); i += 2) uses = uses || key[i] == name;
    if (uses) {
      glDeleteFramebuffers(1, &it->second);
      it = framebuffers.erase(it);
    } else {
      ++it;
    }
  }
}

BufferState::~BufferState() {
  device->activate();
  glDeleteBuffers(1, &name);
}
TextureState::~TextureState() {
  device->activate();
  device->forget_texture(name);
  glDeleteTextures(1, &name);
}
TextureViewState::~TextureViewState() {
  if (view_name != 0) {
    texture->device->activate();
    texture->device->forget_texture(view_name);
    glDeleteTextures(1, &view_name);
  }
}
SamplerState::~SamplerState() {
  device->activate();
  glDeleteSamplers(1, &name);
}
RenderPipelineState::~RenderPipelineState() {
  device->activate();
  glDeleteProgram(program);
  glDeleteVertexArrays(1, &vertex_array);
}

const BindGroupLayoutEntry* BindGroupLayoutState::find(std::uint32_t binding) const {
  for (const auto& entry : entries) {
    if (entry.binding == binding) return &entry;
  }
  return nullptr;
}

} // namespace detail

namespace {

Error validation(std::string label, std::string message) {
  return Error{ErrorKind::Validation, std::move(label), std::move(message), {}};
}

std::uint32_t query_u32(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value < 0 ? 0 : static_cast<std::uint32_t>(value);
}

} // namespace

// ---- handles -----------------------------------------------------------

const std::string& Buffer::label() const { return state_->label; }
std::uint64_t Buffer::size() const { return state_->size; }
BufferUsage Buffer::usage() const { return state_->usage; }

const std::string& Texture::label() const { return state_->descriptor.label; }
Extent3d Texture::size() const { return state_->descriptor.size; }
TextureFormat Texture::format() const { return state_->descriptor.format; }
TextureUsage Texture::usage() const { return state_->descriptor.usage; }
std::uint32_t Texture::mip_level_count() const { return state_->descriptor.mip_level_count; }
std::uint32_t Texture::sample_count() const { return state_->descriptor.sample_count; }

TextureView Texture::create_view() const { return create_view(TextureViewDescriptor{}); }

TextureView Texture::create_view(const TextureViewDescriptor& descriptor) const {
  const auto& texture = state_->descriptor;
  auto view = std::make_shared<detail::TextureViewState>();
  view->texture = state_;
  view->label = descriptor.label;
  view->format = descriptor.format.value_or(texture.format);
  view->base_mip_level = std::min(descriptor.base_mip_level, texture.mip_level_count - 1);
  view->mip_level_count = std::clamp<std::uint32_t>(
      descriptor.mip_level_count.value_or(texture.mip_level_count - view->base_mip_level), 1,
      texture.mip_level_count - view->base_mip_level);
  const bool whole = view->base_mip_level == 0 && view->mip_level_count == texture.mip_level_count &&
                     view->format == texture.format;
  if (!whole) {
    state_->device->activate();
    glGenTextures(1, &view->view_name);
    glTextureView(view->view_name, GL_TEXTURE_2D, state_->name, detail::format_info(view->format).internal_format,
                  view->base_mip_level, view->mip_level_count, 0, 1);
    detail::set_label(GL_TEXTURE, view->view_name, descriptor.label);
  }
  return TextureView(std::move(view));
}

Texture TextureView::texture() const { return Texture(state_->texture); }
TextureFormat TextureView::format() const { return state_->format; }
std::uint32_t TextureView::base_mip_level() const { return state_->base_mip_level; }
std::uint32_t TextureView::mip_level_count() const { return state_->mip_level_count; }
std::uint32_t TextureView::width() const {
  return std::max<std::uint32_t>(1, state_->texture->descriptor.size.width >> state_->base_mip_level);
}
std::uint32_t TextureView::height() const {
  return std::max<std::uint32_t>(1, state_->texture->descriptor.size.height >> state_->base_mip_level);
}

const std::string& Sampler::label() const { return state_->label; }
const std::string& ShaderModule::label() const { return state_->label; }
const std::string& BindGroupLayout::label() const { return state_->label; }
const std::string& BindGroup::label() const { return state_->label; }
const std::string& PipelineLayout::label() const { return state_->label; }
const std::string& RenderPipeline::label() const { return state_->label; }

// ---- instance, adapter -------------------------------------------------

std::expected<Instance, Error> Instance::create_headless() {
  auto context = create_headless_context();
  if (!context) return std::unexpected(context.error());
  return Instance(std::move(*context));
}

std::expected<DeviceAndQueue, Error> Adapter::request_device(const std::string& label) const {
  auto fail = [&](std::string message) {
    return std::unexpected(Error{ErrorKind::Context, label, std::move(message), {}});
  };
  if (!context_ || !context_->make_current()) return fail("no current GL context");
  if (epoxy_gl_version() < 45 || epoxy_is_desktop_gl() == 0) {
    return fail(detail::format("OpenGL 4.5 core is required, the context gives {}.{}", epoxy_gl_version() / 10,
                            epoxy_gl_version() % 10));
  }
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
  if (state->has_anisotropy) {
    GLfloat anisotropy = 1.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
    limits.max_sampler_anisotropy = anisotropy;
  }

  // WebGPU's conventions: depth 0..1, row 0 of a target is its top row.
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glEnable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_SCISSOR_TEST);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  return DeviceAndQueue{Device(state), Queue(state)};
}

// ---- device ------------------------------------------------------------

const Limits& Device::limits() const { return state_->limits; }
const AdapterInfo& Device::info() const { return state_->info; }

std::expected<Buffer, Error> Device::create_buffer(const BufferDescriptor& descriptor) const {
  if (descriptor.size % 4 != 0) {
    return std::unexpected(validation(descriptor.label, "buffer size must be a multiple of 4"));
  }
  state_->activate();
  auto buffer = std::make_shared<detail::BufferState>();
  buffer->device = state_;
  buffer->label = descriptor.label;
  buffer->size = descriptor.size;
  buffer->usage = descriptor.usage;
  glCreateBuffers(1, &buffer->name);
  // GL refuses zero-sized storage.
  const auto gl_size = static_cast<GLsizeiptr>(std::max<std::uint64_t>(descriptor.size, 4));
  glNamedBufferStorage(buffer->name, gl_size, nullptr, GL_DYNAMIC_STORAGE_BIT);
  // Zero-filled, as WebGPU buffers start.
  glClearNamedBufferData(buffer->name, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, nullptr);
  if (glGetError() == GL_OUT_OF_MEMORY) {
    return std::unexpected(validation(descriptor.label, detail::format("out of memory for {} bytes", descriptor.size)));
  }
  detail::set_label(GL_BUFFER, buffer->name, descriptor.label);
  return Buffer(std::move(buffer));
}

std::expected<Buffer, Error> Device::create_buffer_init(const std::string& label, BufferUsage usage,
                                                        std::span<const std::byte> contents) const {
  const std::uint64_t size = (contents.size() + 3) / 4 * 4;
  auto buffer = create_buffer(BufferDescriptor{label, size, usage});
  if (!buffer) return buffer;
  if (!contents.empty()) {
    glNamedBufferSubData(buffer->state()->name, 0, static_cast<GLsizeiptr>(contents.size()), contents.data());
  }
  return buffer;
}

std::expected<Texture, Error> Device::create_texture(const TextureDescriptor& descriptor) const {
  const auto& size = descriptor.size;
  const std::uint32_t limit = state_->limits.max_texture_dimension_2d;
  if (size.width == 0 || size.height == 0) {
    return std::unexpected(validation(descriptor.label, "texture size must not be zero"));
  }
  if (size.width > limit || size.height > limit) {
    return std::unexpected(validation(
        descriptor.label,
        detail::format("texture size {}x{} exceeds the device limit {}", size.width, size.height, limit)));
  }
  if (size.depth_or_array_layers != 1) {
    return std::unexpected(validation(descriptor.label, "only 2D textures with one layer are supported"));
  }
  if (descriptor.sample_count != 1) {
    return std::unexpected(validation(descriptor.label, "multisampled textures are not supported"));
  }
  std::uint32_t max_levels = 1;
  for (std::uint32_t side = std::max(size.width, size.height); side > 1; side >>= 1) ++max_levels;
  if (descriptor.mip_level_count == 0 || descriptor.mip_level_count > max_levels) {
    return std::unexpected(validation(descriptor.label, detail::format("mip level count {} is outside 1..{}",
                                                                    descriptor.mip_level_count, max_levels)));
  }
  state_->activate();
  auto texture = std::make_shared<detail::TextureState>();
  texture->device = state_;
  texture->descriptor = descriptor;
  glCreateTextures(GL_TEXTURE_2D, 1, &texture->name);
  const auto info = detail::format_info(descriptor.format);
  glTextureStorage2D(texture->name, static_cast<GLsizei>(descriptor.mip_level_count), info.internal_format,
                     static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
  if (glGetError() == GL_OUT_OF_MEMORY) {
    return std::unexpected(validation(descriptor.label, "out of memory for the texture"));
  }
  // Integer textures are only complete with nearest filtering; sampler
  // objects override this where a shader samples.
  glTextureParameteri(texture->name, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(texture->name, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  detail::set_label(GL_TEXTURE, texture->name, descriptor.label);
  return Texture(std::move(texture));
}

Sampler Device::create_sampler(const SamplerDescriptor& descriptor) const {
  state_->activate();
  auto sampler = std::make_shared<detail::SamplerState>();
  sampler->device = state_;
  sampler->label = descriptor.label;
  glCreateSamplers(1, &sampler->name);
  auto wrap = [](AddressMode mode) -> GLint {
    switch (mode) {
      case AddressMode::Repeat: return GL_REPEAT;
      case AddressMode::MirrorRepeat: return GL_MIRRORED_REPEAT;
      case AddressMode::ClampToEdge: break;
    }
    return GL_CLAMP_TO_EDGE;
  };
  const GLuint name = sampler->name;
  glSamplerParameteri(name, GL_TEXTURE_WRAP_S, wrap(descriptor.address_mode_u));
  glSamplerParameteri(name, GL_TEXTURE_WRAP_T, wrap(descriptor.address_mode_v));
  glSamplerParameteri(name, GL_TEXTURE_WRAP_R, wrap(descriptor.address_mode_w));
  const bool mag_linear = descriptor.mag_filter == FilterMode::Linear;
  const bool min_linear = descriptor.min_filter == FilterMode::Linear;
  const bool mip_linear = descriptor.mipmap_filter == FilterMode::Linear;
  glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, mag_linear ? GL_LINEAR : GL_NEAREST);
  const GLint min = min_linear ? (mip_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                               : (mip_linear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
  glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, min);
  glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, descriptor.lod_min_clamp);
  glSamplerParameterf(name, GL_TEXTURE_MAX_LOD, descriptor.lod_max_clamp);
  if (state_->has_anisotropy && descriptor.anisotropy_clamp > 1) {
    glSamplerParameterf(name, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                        std::min<float>(descriptor.anisotropy_clamp, state_->limits.max_sampler_anisotropy));
  }
  detail::set_label(GL_SAMPLER, name, descriptor.label);
  return Sampler(std::move(sampler));
}

std::expected<BindGroupLayout, Error> Device::create_bind_group_layout(
    const BindGroupLayoutDescriptor& descriptor) const {
  auto layout = std::make_shared<detail::BindGroupLayoutState>();
  layout->label = descriptor.label;
  layout->entries = descriptor.entries;
  std::ranges::sort(layout->entries, {}, &BindGroupLayoutEntry::binding);
  for (std::size_t i = 0; i < layout->entries.size(); ++i) {
    const auto& entry = layout->entries[i];
    if (entry.binding >= kBindingsPerGroup) {
      return std::unexpected(validation(descriptor.label, detail::format("binding {} is above {}", entry.binding,
                                                                      kBindingsPerGroup - 1)));
    }
    if (i > 0 && layout->entries[i - 1].binding == entry.binding) {
      return std::unexpected(validation(descriptor.label, detail::format("binding {} appears twice", entry.binding)));
    }
  }
  for (const auto& entry : layout->entries) {
    if (entry.type != BindingType::Texture || !entry.sampler_binding) continue;
    const auto* paired = layout->find(*entry.sampler_binding);
    if (paired == nullptr || paired->type != BindingType::Sampler) {
      return std::unexpected(validation(
          descriptor.label, detail::format("texture binding {} names sampler binding {}, which is no sampler",
                                        entry.binding, *entry.sampler_binding)));
    }
  }
  return BindGroupLayout(std::move(layout));
}

std::expected<BindGroup, Error> Device::create_bind_group(const BindGroupDescriptor& descriptor) const {
  if (!descriptor.layout) return std::unexpected(validation(descriptor.label, "bind group without a layout"));
  const auto& layout = descriptor.layout.state();
  auto group = std::make_shared<detail::BindGroupState>();
  group->label = descriptor.label;
  group->layout = layout;
  if (descriptor.entries.size() != layout->entries.size()) {
    return std::unexpected(validation(descriptor.label, detail::format("{} entries for a layout of {}",
                                                                    descriptor.entries.size(), layout->entries.size())));
  }
  auto find_entry = [&](std::uint32_t binding) -> const BindGroupEntry* {
    for (const auto& entry : descriptor.entries) {
      if (entry.binding == binding) return &entry;
    }
    return nullptr;
  };
  for (const auto& slot : layout->entries) {
    const BindGroupEntry* entry = find_entry(slot.binding);
    if (entry == nullptr) {
      return std::unexpected(validation(descriptor.label, detail::format("binding {} is missing", slot.binding)));
    }
    detail::BoundResource bound;
    bound.binding = slot.binding;
    bound.type = slot.type;
    switch (slot.type) {
      case BindingType::UniformBuffer:
      case BindingType::StorageBuffer: {
        const auto* binding = std::get_if<BufferBinding>(&entry->resource);
        if (binding == nullptr || !binding->buffer) {
          return std::unexpected(validation(descriptor.label, detail::format("binding {} needs a buffer", slot.binding)));
        }
        const auto& buffer = binding->buffer;
        const BufferUsage needed = slot.type == BindingType::UniformBuffer ? BufferUsage::Uniform : BufferUsage::Storage;
        if (!has_flag(buffer.usage(), needed)) {
          return std::unexpected(validation(descriptor.label, detail::format("buffer \"{}\" at binding {} lacks the {} usage",
                                                                          buffer.label(), slot.binding,
                                                                          slot.type == BindingType::UniformBuffer ? "uniform" : "storage")));
        }
        const std::uint32_t alignment = slot.type == BindingType::UniformBuffer
                                            ? state_->limits.min_uniform_buffer_offset_alignment
                                            : state_->limits.min_storage_buffer_offset_alignment;
        if (binding->offset % alignment != 0) {
          return std::unexpected(validation(descriptor.label, detail::format("binding {} offset {} is not a multiple of {}",
                                                                             slot.binding, binding->offset, alignment)));
        }
        const std::uint64_t size = binding->size.value_or(buffer.size() - std::min(binding->offset, buffer.size()));
        if (binding->offset + size > buffer.size() || size == 0 || size < slot.min_binding_size) {
          return std::unexpected(validation(descriptor.label, detail::format("binding {} range {}+{} does not fit buffer \"{}\" of {} bytes",
                                                                          slot.binding, binding->offset, size,
                                                                          buffer.label(), buffer.size())));
        }
        bound.buffer = buffer.state();
        bound.offset = binding->offset;
        bound.size = size;
        break;
      }
      case BindingType::Texture: {
        const auto* view = std::get_if<TextureView>(&entry->resource);
        if (view == nullptr || !*view) {
          return std::unexpected(validation(descriptor.label, detail::format("binding {} needs a texture view", slot.binding)));
        }
        if (!has_flag(view->texture().usage(), TextureUsage::TextureBinding)) {
          return std::unexpected(validation(descriptor.label, detail::format("texture \"{}\" at binding {} lacks the texture-binding usage",
                                                                          view->texture().label(), slot.binding)));
        }
        bound.view = view->state();
        break;
      }
      case BindingType::Sampler: {
        const auto* sampler = std::get_if<Sampler>(&entry->resource);
        if (sampler == nullptr || !*sampler) {
          return std::unexpected(validation(descriptor.label, detail::format("binding {} needs a sampler", slot.binding)));
        }
        bound.sampler = sampler->state();
        break;
      }
    }
    group->resources.push_back(std::move(bound));
  }
  // Pair each texture with its sampler: GL samples through texture units.
  for (auto& bound : group->resources) {
    if (bound.type != BindingType::Texture) continue;
    const auto* slot = layout->find(bound.binding);
    if (!slot->sampler_binding) continue;
    for (const auto& other : group->resources) {
      if (other.binding == *slot->sampler_binding) bound.sampler = other.sampler;
    }
  }
  return BindGroup(std::move(group));
}

PipelineLayout Device::create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) const {
  auto layout = std::make_shared<detail::PipelineLayoutState>();
  layout->label = descriptor.label;
  for (const auto& group : descriptor.bind_group_layouts) layout->groups.push_back(group.state());
  return PipelineLayout(std::move(layout));
}

CommandEncoder Device::create_command_encoder(const std::string& label) const {
  auto list = std::make_shared<detail::CommandList>();
  list->device = state_;
  list->label = label;
  list->commands.reserve(32);
  return CommandEncoder(std::move(list));
}

// ---- queue -------------------------------------------------------------

std::expected<void, Error> Queue::write_buffer(const Buffer& buffer, std::uint64_t offset,
                                               std::span<const std::byte> data) const {
  if (!buffer) return std::unexpected(validation("", "write_buffer without a buffer"));
  if (offset % 4 != 0 || data.size() % 4 != 0) {
    return std::unexpected(validation(buffer.label(), "write_buffer offset and size must be multiples of 4"));
  }
  if (offset > buffer.size() || data.size() > buffer.size() - offset) {
    return std::unexpected(validation(buffer.label(), detail::format("write of {} bytes at {} overruns the buffer of {} bytes",
                                                                  data.size(), offset, buffer.size())));
  }
  if (data.empty()) return {};
  state_->activate();
  // Commands run at submit, so a write made now is seen by every later submit
  // and by no earlier one.
  glNamedBufferSubData(buffer.state()->name, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(data.size()),
                       data.data());
  return {};
}

std::expected<void, Error> Queue::write_texture(const ImageCopyTexture& destination, std::span<const std::byte> data,
                                                const ImageDataLayout& layout, Extent3d size) const {
  const Texture& texture = destination.texture;
  if (!texture) return std::unexpected(validation("", "write_texture without a texture"));
  const auto& descriptor = texture.state()->descriptor;
  const std::uint32_t block = texel_size(descriptor.format);
  if (block == 0) {
    return std::unexpected(validation(descriptor.label, "depth-stencil textures cannot be written from the CPU"));
  }
  if (destination.mip_level >= descriptor.mip_level_count) {
    return std::unexpected(validation(descriptor.label, detail::format("mip level {} does not exist", destination.mip_level)));
  }
  const std::uint32_t level_width = std::max<std::uint32_t>(1, descriptor.size.width >> destination.mip_level);
  const std::uint32_t level_height = std::max<std::uint32_t>(1, descriptor.size.height >> destination.mip_level);
  if (size.depth_or_array_layers != 1 || destination.origin_x + std::uint64_t{size.width} > level_width ||
      destination.origin_y + std::uint64_t{size.height} > level_height) {
    return std::unexpected(validation(descriptor.label, detail::format("write of {}x{} at ({}, {}) leaves level {} of {}x{}",
                                                                    size.width, size.height, destination.origin_x,
                                                                    destination.origin_y, destination.mip_level,
                                                                    level_width, level_height)));
  }
  if (size.width == 0 || size.height == 0) return {};
  const std::uint64_t row_bytes = std::uint64_t{size.width} * block;
  if (size.height > 1 && !layout.bytes_per_row) {
    return std::unexpected(validation(descriptor.label, "bytes_per_row is required for more than one row"));
  }
  const std::uint64_t pitch = layout.bytes_per_row.value_or(static_cast<std::uint32_t>(row_bytes));
  if (pitch < row_bytes || pitch % block != 0) {
    return std::unexpected(validation(descriptor.label, detail::format("bytes_per_row {} does not hold a row of {} texels",
                                                                    pitch, size.width)));
  }
  const std::uint64_t needed = layout.offset + pitch * (size.height - 1) + row_bytes;
  if (needed > data.size()) {
    return std::unexpected(validation(descriptor.label, detail::format("write needs {} bytes, {} given", needed, data.size())));
  }
  if (!has_flag(descriptor.usage, TextureUsage::CopyDst)) {
    return std::unexpected(validation(descriptor.label, "texture lacks the copy-destination usage"));
  }
  const auto info = detail::format_info(descriptor.format);
  state_->activate();
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch / block));
  glTextureSubImage2D(texture.state()->name, static_cast<GLint>(destination.mip_level),
                      static_cast<GLint>(destination.origin_x), static_cast<GLint>(destination.origin_y),
                      static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height), info.pixel_format,
                      info.pixel_type, data.data() + layout.offset);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  return {};
}

std::expected<void, Error> Queue::submit(CommandBuffer buffer) const { return submit(std::span(&buffer, 1)); }

std::expected<void, Error> Queue::submit(std::span<CommandBuffer> buffers) const {
  std::optional<Error> first_error;
  for (auto& buffer : buffers) {
    const auto& list = buffer.list();
    if (!list) continue;
    if (list->submitted) {
      if (!first_error) first_error = validation(list->label, "command buffer was already submitted");
      continue;
    }
    list->submitted = true;
    if (!list->finished) {
      if (!first_error) first_error = validation(list->label, "command buffer was not finished");
      continue;
    }
    if (list->error) {
      if (!first_error) first_error = *list->error;
      continue;
    }
    state_->activate();
    detail::execute(*state_, *list);
    // The commands have run: release what they kept alive.
    list->commands.clear();
    list->commands.shrink_to_fit();
  }
  if (first_error) return std::unexpected(*first_error);
  return {};
}

void Queue::wait_idle() const {
  state_->activate();
  glFinish();
}

std::expected<std::vector<std::uint8_t>, Error> Queue::read_texture(const Texture& texture,
                                                                    std::uint32_t mip_level) const {
  if (!texture) return std::unexpected(validation("", "read_texture without a texture"));
  const auto& descriptor = texture.state()->descriptor;
  if (mip_level >= descriptor.mip_level_count) {
    return std::unexpected(validation(descriptor.label, detail::format("mip level {} does not exist", mip_level)));
  }
  const std::uint32_t width = std::max<std::uint32_t>(1, descriptor.size.width >> mip_level);
  const std::uint32_t height = std::max<std::uint32_t>(1, descriptor.size.height >> mip_level);
  const std::uint32_t block = is_depth_stencil(descriptor.format) ? 4 : texel_size(descriptor.format);
  std::vector<std::uint8_t> bytes(std::size_t{width} * height * block);
  const auto info = detail::format_info(descriptor.format);
  state_->activate();
  glGetTextureImage(texture.state()->name, static_cast<GLint>(mip_level), info.pixel_format, info.pixel_type,
                    static_cast<GLsizei>(bytes.size()), bytes.data());
  return bytes;
}

std::expected<std::vector<std::uint8_t>, Error> Queue::read_buffer(const Buffer& buffer, std::uint64_t offset,
                                                                   std::uint64_t size) const {
  if (!buffer) return std::unexpected(validation("", "read_buffer without a buffer"));
  if (offset > buffer.size() || size > buffer.size() - offset) {
    return std::unexpected(validation(buffer.label(), "read outside the buffer"));
  }
  std::vector<std::uint8_t> bytes(size);
  if (size > 0) {
    state_->activate();
    glGetNamedBufferSubData(buffer.state()->name, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size),
                            bytes.data());
  }
  return bytes;
}

} // namespace tarvel::gpu
