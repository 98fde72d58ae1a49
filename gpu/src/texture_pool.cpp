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
  // Newest first: its storage is the likeliest to still be in cache.
  const auto found = std::find_if(entries_.rbegin(), entries_.rend(),
                                  [&](const Entry& entry) { return same(entry.descriptor, descriptor); });
  if (found == entries_.rend()) return std::nullopt;
  const GLuint name = found->name;
  entries_.erase(std::next(found).base());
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
