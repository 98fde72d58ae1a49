// Device state shared by the objects: labels, cached framebuffers, GL object release.
#include <algorithm>
#include <cstring>

#include "state.hpp"
#include "text_format.hpp"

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
  for (GLuint name : texture_pool.drain()) glDeleteTextures(1, &name);
  const std::vector<GLuint> programs = program_pool.drain();
  if (!programs.empty() && activate_for_release()) {
    for (GLuint program : programs) glDeleteProgram(program);
  }
  for (auto& [key, framebuffer] : framebuffers) glDeleteFramebuffers(1, &framebuffer);
  // A program ending while it loads can drop its device after the window's context: the fences
  // went with that context, and a GL call with none current aborts in the loader.
  if (!submits_in_flight.empty() && activate_for_release()) forget_submits();
  submits_in_flight.clear();
}

bool DeviceState::wait_fence(GLsync fence) {
  for (int slice = 0; slice < kWaitSlices; ++slice) {
    // The first slice flushes, so that the fence can be reached.
    const GLenum waited =
        glClientWaitSync(fence, slice == 0 ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, gave_up ? 0 : kWaitSliceNs);
    // Done, or a lost context: nothing more to wait for.
    if (waited != GL_TIMEOUT_EXPIRED) return true;
    if (gave_up || (give_up && give_up())) {
      gave_up = true;
      return false;
    }
  }
  return true;  // a stuck driver
}

void DeviceState::fence_submit() {
  while (submits_in_flight.size() >= kSubmitsInFlight) {
    // Given up on, the program is ending: the scenes it keeps no longer matter.
    if (!wait_fence(submits_in_flight.front())) break;
    glDeleteSync(submits_in_flight.front());
    submits_in_flight.pop_front();
  }
  if (GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)) submits_in_flight.push_back(fence);
}

void DeviceState::forget_submits() {
  for (GLsync fence : submits_in_flight) glDeleteSync(fence);
  submits_in_flight.clear();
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

void DeviceState::delete_texture(GLuint name) {
  forget_texture(name);
  glDeleteTextures(1, &name);
}

BufferState::~BufferState() {
  device->activate();
  glDeleteBuffers(1, &name);
}
TextureState::~TextureState() {
  if (name == 0) return;
  device->activate();
  // A pooled texture keeps its name and so its cached framebuffers.
  if (TexturePool::poolable(descriptor)) {
    if (const auto evicted = device->texture_pool.give(descriptor, name)) device->delete_texture(*evicted);
    return;
  }
  device->delete_texture(name);
}
void TextureState::zero_if_stale() {
  if (!stale) return;
  stale = false;
  device->activate();
  const auto info = format_info(descriptor.format);
  for (std::uint32_t level = 0; level < descriptor.mip_level_count; ++level) {
    glClearTexImage(name, static_cast<GLint>(level), info.pixel_format, info.pixel_type, nullptr);
  }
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
  // Without a context the program is gone with it and must not be handed out again.
  if (!device->activate_for_release()) return;
  if (const auto evicted = device->program_pool.give(std::move(program_key), program)) glDeleteProgram(*evicted);
  glDeleteVertexArrays(1, &vertex_array);
}

const BindGroupLayoutEntry* BindGroupLayoutState::find(std::uint32_t binding) const {
  for (const auto& entry : entries) {
    if (entry.binding == binding) return &entry;
  }
  return nullptr;
}

}  // namespace detail

}  // namespace tarvel::gpu
