// The queue: buffer and texture writes, submission, read-back.
#include <algorithm>
#include <cstring>

#include "state.hpp"
#include "text_format.hpp"

namespace tarvel::gpu {

std::expected<void, Error> Queue::write_buffer(const Buffer& buffer, std::uint64_t offset,
                                               std::span<const std::byte> data) const {
  if (!buffer) return std::unexpected(detail::validation("", "write_buffer without a buffer"));
  // An empty write is held to this rule and the range check below as well, since it returns only
  // after both.
  if (offset % 4 != 0 || data.size() % 4 != 0) {
    return std::unexpected(detail::validation(buffer.label(), "write_buffer offset and size must be multiples of 4"));
  }
  // Subtracting from the size, once the offset is known to be within it, keeps the check from
  // wrapping as offset + size could. With a 16-byte buffer and offset 12, 4 bytes remain, so a
  // write of 8 is refused.
  if (offset > buffer.size() || data.size() > buffer.size() - offset) {
    return std::unexpected(detail::validation(buffer.label(), detail::format("write of {} bytes at {} overruns the buffer of {} bytes",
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
  if (!texture) return std::unexpected(detail::validation("", "write_texture without a texture"));
  const auto& descriptor = texture.state()->descriptor;
  const std::uint32_t block = texel_size(descriptor.format);
  // A texel size of 0 has to be turned away here, because the pitch checks below divide by it.
  if (block == 0) {
    return std::unexpected(detail::validation(descriptor.label, "depth-stencil textures cannot be written from the CPU"));
  }
  if (destination.mip_level >= descriptor.mip_level_count) {
    return std::unexpected(detail::validation(descriptor.label, detail::format("mip level {} does not exist", destination.mip_level)));
  }
  // Each level halves the one before but never drops below one texel: for a 256x64 texture, level
  // 7 is 2x1, as 64 >> 7 gives 0.
  const std::uint32_t level_width = std::max<std::uint32_t>(1, descriptor.size.width >> destination.mip_level);
  const std::uint32_t level_height = std::max<std::uint32_t>(1, descriptor.size.height >> destination.mip_level);
  // The sums are made in 64 bits, so an origin near the 32-bit limit cannot wrap round and pass as
  // inside the level. One call writes one layer.
  if (size.depth_or_array_layers != 1 || destination.origin_x + std::uint64_t{size.width} > level_width ||
      destination.origin_y + std::uint64_t{size.height} > level_height) {
    return std::unexpected(detail::validation(descriptor.label, detail::format("write of {}x{} at ({}, {}) leaves level {} of {}x{}",
                                                                    size.width, size.height, destination.origin_x,
                                                                    destination.origin_y, destination.mip_level,
                                                                    level_width, level_height)));
  }
  // Leaving here keeps size.height - 1 below from wrapping when the height is 0.
  if (size.width == 0 || size.height == 0) return {};
  const std::uint64_t row_bytes = std::uint64_t{size.width} * block;
  if (size.height > 1 && !layout.bytes_per_row) {
    return std::unexpected(detail::validation(descriptor.label, "bytes_per_row is required for more than one row"));
  }
  // A single row may leave the pitch out; it then counts as tightly packed.
  const std::uint64_t pitch = layout.bytes_per_row.value_or(static_cast<std::uint32_t>(row_bytes));
  // The pitch must be a whole number of texels because GL takes the row length in texels, not
  // bytes.
  if (pitch < row_bytes || pitch % block != 0) {
    return std::unexpected(detail::validation(descriptor.label, detail::format("bytes_per_row {} does not hold a row of {} texels",
                                                                    pitch, size.width)));
  }
  // The last row needs only its texels, not the padding up to the pitch. For 10x3 texels of 4
  // bytes with a pitch of 256, that is 2 * 256 + 40 = 552 bytes after the offset.
  const std::uint64_t needed = layout.offset + pitch * (size.height - 1) + row_bytes;
  if (needed > data.size()) {
    return std::unexpected(detail::validation(descriptor.label, detail::format("write needs {} bytes, {} given", needed, data.size())));
  }
  if (!has_flag(descriptor.usage, TextureUsage::CopyDst)) {
    return std::unexpected(detail::validation(descriptor.label, "texture lacks the copy-destination usage"));
  }
  const auto info = detail::format_info(descriptor.format);
  state_->activate();
  // The row length is context state that outlives this call. It is put back to 0 after the upload,
  // or later uploads on this context would step through their data with this pitch.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch / block));
  glTextureSubImage2D(texture.state()->name, static_cast<GLint>(destination.mip_level),
                      static_cast<GLint>(destination.origin_x), static_cast<GLint>(destination.origin_y),
                      static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height), info.pixel_format,
                      info.pixel_type, data.data() + layout.offset);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  return {};
}

// The span covers the by-value parameter, which lives until the inner call returns.
std::expected<void, Error> Queue::submit(CommandBuffer buffer) const { return submit(std::span(&buffer, 1)); }

// Runs the buffers in order and carries on past a bad one, so an error returned does not mean that
// nothing ran. Only the first error is reported.
std::expected<void, Error> Queue::submit(std::span<CommandBuffer> buffers) const {
  std::optional<Error> first_error;
  bool ran = false;
  for (auto& buffer : buffers) {
    const auto& list = buffer.list();
    // A handle with no list is passed over without an error.
    if (!list) continue;
    if (list->submitted) {
      if (!first_error) first_error = detail::validation(list->label, "command buffer was already submitted");
      continue;
    }
    // Set before the remaining checks, so a list refused for being unfinished or for a recording
    // error is used up too, and a second try reports it as already submitted.
    list->submitted = true;
    if (!list->finished) {
      if (!first_error) first_error = detail::validation(list->label, "command buffer was not finished");
      continue;
    }
    if (list->error) {
      if (!first_error) first_error = *list->error;
      continue;
    }
    state_->activate();
    detail::execute(*state_, *list);
    ran = true;
    // The commands have run: release what they kept alive.
    list->commands.clear();
    // Clearing alone keeps the vector's storage, which would last as long as someone holds the
    // command buffer.
    list->commands.shrink_to_fit();
  }
  // One fence stands for the whole batch, so a span of several buffers counts once towards
  // kSubmitsInFlight. This call can block until the oldest submit in flight is done.
  if (ran) state_->fence_submit();
  if (first_error) return std::unexpected(*first_error);
  return {};
}

// glFinish cannot be interrupted by give_up, unlike wait_submitted. Once it returns, the kept
// fences have nothing left to tell and are dropped.
void Queue::wait_idle() const {
  state_->activate();
  glFinish();
  state_->forget_submits();
}

bool Queue::wait_submitted() const {
  state_->activate();
  // A new fence sits behind all commands issued so far on this context, so waiting for it covers
  // the earlier submits. It stays local and never joins submits_in_flight.
  GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // With no fence to wait on, fall back to the full wait.
  if (fence == nullptr) {
    wait_idle();
    return true;
  }
  // False means that give_up ended the wait; the older fences then stay queued for a later wait.
  const bool done = state_->wait_fence(fence);
  // wait_fence leaves the fence to its caller whatever the outcome.
  glDeleteSync(fence);
  // Every submit before it has run too.
  if (done) state_->forget_submits();
  return done;
}

std::expected<std::vector<std::uint8_t>, Error> Queue::read_texture(const Texture& texture,
                                                                    std::uint32_t mip_level) const {
  if (!texture) return std::unexpected(detail::validation("", "read_texture without a texture"));
  const auto& descriptor = texture.state()->descriptor;
  if (mip_level >= descriptor.mip_level_count) {
    return std::unexpected(detail::validation(descriptor.label, detail::format("mip level {} does not exist", mip_level)));
  }
  const std::uint32_t width = std::max<std::uint32_t>(1, descriptor.size.width >> mip_level);
  const std::uint32_t height = std::max<std::uint32_t>(1, descriptor.size.height >> mip_level);
  // Depth-stencil formats get a fixed 4 bytes per texel here, so they can be read back although
  // write_texture refuses them.
  const std::uint32_t block = is_depth_stencil(descriptor.format) ? 4 : texel_size(descriptor.format);
  std::vector<std::uint8_t> bytes(std::size_t{width} * height * block);
  const auto info = detail::format_info(descriptor.format);
  // Storage taken from the pool may still hold its last user's image, which must not reach the
  // caller.
  texture.state()->zero_if_stale();
  state_->activate();
  // The whole level is read, and the byte count passed along bounds what GL may write into the
  // vector.
  glGetTextureImage(texture.state()->name, static_cast<GLint>(mip_level), info.pixel_format, info.pixel_type,
                    static_cast<GLsizei>(bytes.size()), bytes.data());
  return bytes;
}

std::expected<std::vector<std::uint8_t>, Error> Queue::read_buffer(const Buffer& buffer, std::uint64_t offset,
                                                                   std::uint64_t size) const {
  if (!buffer) return std::unexpected(detail::validation("", "read_buffer without a buffer"));
  // The same wrap-proof form as in write_buffer. Reading 0 bytes at the very end passes and gives
  // an empty vector.
  if (offset > buffer.size() || size > buffer.size() - offset) {
    return std::unexpected(detail::validation(buffer.label(), "read outside the buffer"));
  }
  std::vector<std::uint8_t> bytes(size);
  if (size > 0) {
    state_->activate();
    glGetNamedBufferSubData(buffer.state()->name, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size),
                            bytes.data());
  }
  return bytes;
}

}  // namespace tarvel::gpu
