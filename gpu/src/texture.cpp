// Textures and their views.
#include <algorithm>
#include <cstring>

#include "state.hpp"
#include "text_format.hpp"

namespace tarvel::gpu {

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
  // The view shares ownership of the texture's state, so the texture outlives its last handle
  // while a view remains.
  view->texture = state_;
  view->label = descriptor.label;
  view->format = descriptor.format.value_or(texture.format);
  // A base beyond the last level becomes the last level. create_texture() refuses zero levels, so
  // the subtraction cannot wrap.
  view->base_mip_level = std::min(descriptor.base_mip_level, texture.mip_level_count - 1);
  // With 5 levels and base 3, two levels remain: an omitted count gives 2, 9 is cut to 2, and 0 is
  // raised to 1.
  view->mip_level_count = std::clamp<std::uint32_t>(
      descriptor.mip_level_count.value_or(texture.mip_level_count - view->base_mip_level), 1,
      texture.mip_level_count - view->base_mip_level);
  // A view of all levels in the texture's own format needs no GL object; only a narrower or
  // reinterpreting view gets one.
  const bool whole = view->base_mip_level == 0 && view->mip_level_count == texture.mip_level_count &&
                     view->format == texture.format;
  if (!whole) {
    state_->device->activate();
    // glTextureView needs a name that has no target yet, so glCreateTextures would not do here. It
    // also needs a source with immutable storage, which glTextureStorage2D provides.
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
// The size is that of the view's first level, never below 1: a 4x1 texture seen from level 2 is
// 1x1, although 1 >> 2 is 0.
std::uint32_t TextureView::width() const {
  return std::max<std::uint32_t>(1, state_->texture->descriptor.size.width >> state_->base_mip_level);
}
std::uint32_t TextureView::height() const {
  return std::max<std::uint32_t>(1, state_->texture->descriptor.size.height >> state_->base_mip_level);
}

// Checks the descriptor before any GL call, so a refused request leaves no GL object behind. The
// errors carry the descriptor's label.
std::expected<Texture, Error> Device::create_texture(const TextureDescriptor& descriptor) const {
  const auto& size = descriptor.size;
  const std::uint32_t limit = state_->limits.max_texture_dimension_2d;
  if (size.width == 0 || size.height == 0) {
    return std::unexpected(detail::validation(descriptor.label, "texture size must not be zero"));
  }
  if (size.width > limit || size.height > limit) {
    return std::unexpected(detail::validation(
        descriptor.label,
        detail::format("texture size {}x{} exceeds the device limit {}", size.width, size.height, limit)));
  }
  if (size.depth_or_array_layers != 1) {
    return std::unexpected(detail::validation(descriptor.label, "only 2D textures with one layer are supported"));
  }
  if (descriptor.sample_count != 1) {
    return std::unexpected(detail::validation(descriptor.label, "multisampled textures are not supported"));
  }
  std::uint32_t max_levels = 1;
  // Counts how often the longer side can be halved before it reaches 1, plus the full-size level:
  // 8x3 goes 8, 4, 2, 1 and allows 4 levels.
  for (std::uint32_t side = std::max(size.width, size.height); side > 1; side >>= 1) ++max_levels;
  if (descriptor.mip_level_count == 0 || descriptor.mip_level_count > max_levels) {
    return std::unexpected(detail::validation(descriptor.label, detail::format("mip level count {} is outside 1..{}",
                                                                    descriptor.mip_level_count, max_levels)));
  }
  auto texture = std::make_shared<detail::TextureState>();
  texture->device = state_;
  texture->descriptor = descriptor;
  if (detail::TexturePool::poolable(descriptor)) {
    // A pooled texture was made with an equal descriptor, label included, so its storage, filters
    // and label are already right and the GL setup below is skipped.
    if (const auto name = state_->texture_pool.take(descriptor)) {
      texture->name = *name;
      // Reused storage can still hold what an earlier pass drew, unlike the new storage made
      // below.
      texture->stale = true;
      return Texture(std::move(texture));
    }
  }
  // GL creates the name in whichever context is current, so the device's own must be current
  // first.
  state_->activate();
  glCreateTextures(GL_TEXTURE_2D, 1, &texture->name);
  const auto info = detail::format_info(descriptor.format);
  glTextureStorage2D(texture->name, static_cast<GLsizei>(descriptor.mip_level_count), info.internal_format,
                     static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
  if (glGetError() == GL_OUT_OF_MEMORY) {
    // Without storage it must not reach the pool.
    state_->delete_texture(texture->name);
    // The name is already deleted, so the state object must not carry it any further when it is
    // destroyed on return.
    texture->name = 0;
    return std::unexpected(detail::validation(descriptor.label, "out of memory for the texture"));
  }
  // Integer textures are only complete with nearest filtering; sampler
  // objects override this where a shader samples.
  glTextureParameteri(texture->name, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(texture->name, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  detail::set_label(GL_TEXTURE, texture->name, descriptor.label);
  return Texture(std::move(texture));
}

}  // namespace tarvel::gpu
