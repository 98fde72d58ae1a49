// The pool of released render attachments.
#include "texture_pool.hpp"

namespace tarvel::gpu::detail {
namespace {

bool same(const TextureDescriptor& a, const TextureDescriptor& b) {
  return a.label == b.label && a.size == b.size && a.mip_level_count == b.mip_level_count &&
         a.sample_count == b.sample_count && a.format == b.format && a.usage == b.usage &&
         a.view_formats == b.view_formats;
}

} // namespace

bool TexturePool::poolable(const TextureDescriptor& descriptor) {
  return descriptor.usage == TextureUsage::RenderAttachment && descriptor.mip_level_count == 1;
}

std::optional<GLuint> TexturePool::take(const TextureDescriptor& descriptor) {
  // The newest matching texture stays back: the frame just submitted may
  // still be drawing into it, and reusing it would make the driver wait for
  // that frame. The oldest one is handed out.
  return take_oldest([&](const TextureDescriptor& kept) { return same(kept, descriptor); }, 1);
}

} // namespace tarvel::gpu::detail
