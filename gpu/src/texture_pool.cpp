// The pool of released render attachments.
#include "texture_pool.hpp"

#include <algorithm>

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
  auto matches = [&](const Entry& entry) { return same(entry.descriptor, descriptor); };
  if (std::count_if(entries_.begin(), entries_.end(), matches) < 2) return std::nullopt;
  const auto found = std::find_if(entries_.begin(), entries_.end(), matches);
  const GLuint name = found->name;
  entries_.erase(found);
  return name;
}

std::optional<GLuint> TexturePool::give(const TextureDescriptor& descriptor, GLuint name) {
  std::optional<GLuint> evicted;
  if (entries_.size() >= kCapacity) {
    evicted = entries_.front().name;
    entries_.erase(entries_.begin());
  }
  entries_.push_back(Entry{descriptor, name});
  return evicted;
}

std::vector<GLuint> TexturePool::drain() {
  std::vector<GLuint> names;
  names.reserve(entries_.size());
  for (const Entry& entry : entries_) names.push_back(entry.name);
  entries_.clear();
  return names;
}

} // namespace tarvel::gpu::detail
