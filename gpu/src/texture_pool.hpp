#pragma once
// Released render attachments kept for reuse. A frame that makes a fresh depth
// texture every time then gets an earlier one back instead of GL allocating and
// clearing new storage, as drivers do for transient attachments.

#include <epoxy/gl.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "tarvel/gpu/types.hpp"

namespace tarvel::gpu::detail {

class TexturePool {
public:
  static constexpr std::size_t kCapacity = 4;

  // Only textures that nothing but a render pass can see are pooled: render
  // attachment is their only usage and they have one level, so a pass that
  // clears them defines all they hold.
  static bool poolable(const TextureDescriptor& descriptor);

  // The oldest released texture made with exactly this descriptor, leaving the
  // pool; none while it holds only one (the newest may still be drawn into).
  std::optional<GLuint> take(const TextureDescriptor& descriptor);
  // Keeps a released texture; when the pool is full the oldest one leaves it
  // and is returned for the caller to delete.
  std::optional<GLuint> give(const TextureDescriptor& descriptor, GLuint name);
  // Empties the pool, returning every name it held.
  std::vector<GLuint> drain();
  std::size_t size() const { return entries_.size(); }

private:
  struct Entry {
    TextureDescriptor descriptor;
    GLuint name;
  };
  std::vector<Entry> entries_; // oldest first
};

} // namespace tarvel::gpu::detail
