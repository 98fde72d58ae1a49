#pragma once
// Released render attachments kept for reuse. A frame that makes a fresh depth
// texture every time then gets an earlier one back instead of GL allocating and
// clearing new storage, as drivers do for transient attachments.

#include <epoxy/gl.h>

#include <optional>

#include "released_names.hpp"
#include "tarvel/gpu/types.hpp"

namespace tarvel::gpu::detail {

class TexturePool : public ReleasedNames<TextureDescriptor, 4> {
public:
  // Only textures that nothing but a render pass can see are pooled: render
  // attachment is their only usage and they have one level, so a pass that
  // clears them defines all they hold.
  static bool poolable(const TextureDescriptor& descriptor);

  // The oldest released texture made with exactly this descriptor, leaving the
  // pool; none while it holds only one (the newest may still be drawn into).
  std::optional<GLuint> take(const TextureDescriptor& descriptor);
};

} // namespace tarvel::gpu::detail
