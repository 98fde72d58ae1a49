/*
 * Holds the texture that a window's frames are drawn into and copies finished frames to the
 * window. configure() must succeed first: it stores one texture in the shared state, and
 * get_current_texture() hands out that texture together with the backend's status. present()
 * passes the frame and the queue on to the backend. The two blit functions are separate from
 * Surface and share one helper, which prepares the GL state and then runs the copies it is given.
 */
#include "tarvel/gpu/surface.hpp"

#include <epoxy/gl.h>

#include <algorithm>

#include "state.hpp"

namespace tarvel::gpu {

const char* surface_status_name(SurfaceStatus status) {
  switch (status) {
    case SurfaceStatus::Good: return "Good";
    case SurfaceStatus::Suboptimal: return "Suboptimal";
    case SurfaceStatus::Timeout: return "Timeout";
    case SurfaceStatus::Outdated: return "Outdated";
    case SurfaceStatus::Lost: return "Lost";
  }
  // Reached only by a value that matches no case above, such as a cast integer.
  return "Lost";
}

Surface::Surface(std::shared_ptr<SurfaceBackend> backend) : state_(std::make_shared<State>()) {
  state_->backend = std::move(backend);
}

std::expected<void, Error> Surface::configure(const Device& device, const SurfaceConfiguration& configuration) {
  if (!state_) return std::unexpected(Error{ErrorKind::Surface, "surface", "surface has no backend", {}});
  // The added TextureBinding usage also keeps this texture out of the pool, which takes only
  // textures whose sole usage is RenderAttachment.
  auto texture = device.create_texture(TextureDescriptor{
      "surface_texture", {configuration.width, configuration.height, 1}, 1, 1, configuration.format,
      configuration.usage | TextureUsage::RenderAttachment | TextureUsage::TextureBinding,
      configuration.view_formats});
  if (!texture) return std::unexpected(texture.error());
  // Replaced only after success, so a failed configure, for example with width 0, leaves the
  // earlier texture in use.
  state_->texture = *texture;
  return {};
}

bool Surface::configured() const { return state_ && state_->texture; }

SurfaceTexture Surface::get_current_texture() const {
  if (!configured()) return {SurfaceStatus::Outdated, {}};
  const SurfaceStatus status = state_->backend ? state_->backend->status() : SurfaceStatus::Lost;
  // Suboptimal still yields a texture. With the other statuses the frame is empty, and present()
  // ignores it.
  if (status != SurfaceStatus::Good && status != SurfaceStatus::Suboptimal) return {status, {}};
  return {status, state_->texture};
}

void Surface::present(const Queue& queue, const SurfaceTexture& frame) const {
  if (state_ && state_->backend && frame.texture) state_->backend->present(queue, frame.texture);
}

namespace {

// Blits from `frame` into the default framebuffer of `width` × `height`: `blit` issues the copies.
template <typename Blit>
std::expected<void, Error> blit_into_window(const Texture& frame, std::uint32_t width, std::uint32_t height, Blit blit) {
  if (!frame) return std::unexpected(Error{ErrorKind::Surface, "surface", "no frame to present", {}});
  const auto& texture = *frame.state();
  detail::DeviceState& device = *texture.device;
  device.activate();
  const GLuint source = device.framebuffer_for({texture.name, 0, 0, 0}, {texture.name}, {0}, 0, 0);
  // Raw bytes: no sRGB conversion on the way to the window.
  const GLboolean srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  // A blit is scissored too: the last pass may have left a part of its target as the box.
  glScissor(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  blit(source);
  // Only the sRGB switch is put back; the draw framebuffer, viewport and scissor box stay set for
  // the window.
  if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
  return {};
}

} // namespace

std::expected<void, Error> blit_to_default_framebuffer(const Queue&, const Texture& frame, std::uint32_t width,
                                                       std::uint32_t height) {
  // The destination's y runs from height down to 0, which flips the picture. A frame of another
  // size is stretched to the window with nearest filtering.
  return blit_into_window(frame, width, height, [&](GLuint source) {
    // Row 0 of our textures is the top; the default framebuffer counts from the bottom.
    glBlitNamedFramebuffer(source, 0, 0, 0, static_cast<GLint>(frame.width()), static_cast<GLint>(frame.height()), 0,
                           static_cast<GLint>(height), static_cast<GLint>(width), 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  });
}

std::expected<void, Error> blit_parts_to_default_framebuffer(const Queue&, const Texture& frame,
                                                             std::span<const FramePart> parts) {
  // Needed before blit_into_window makes the same check, because the next line already asks for
  // the frame's size.
  if (!frame) return std::unexpected(Error{ErrorKind::Surface, "surface", "no frame to present", {}});
  const auto w = static_cast<GLint>(frame.width()), h = static_cast<GLint>(frame.height());
  return blit_into_window(frame, frame.width(), frame.height(), [&](GLuint source) {
    for (const FramePart& p : parts) {
      // Parts are cut to the frame: with w = 100, x = 90 and width 20 give 90..100, while x = 120
      // gives 100..100 and is skipped.
      const GLint x0 = std::min<GLint>(static_cast<GLint>(p.x), w), y0 = std::min<GLint>(static_cast<GLint>(p.y), h);
      const GLint x1 = std::min<GLint>(x0 + static_cast<GLint>(p.width), w);
      const GLint y1 = std::min<GLint>(y0 + static_cast<GLint>(p.height), h);
      if (x1 <= x0 || y1 <= y0) continue;
      // Copied at 1:1 and flipped: with h = 100, rows 10..30 go to 90..70.
      glBlitNamedFramebuffer(source, 0, x0, y0, x1, y1, x0, h - y0, x1, h - y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
  });
}

} // namespace tarvel::gpu
