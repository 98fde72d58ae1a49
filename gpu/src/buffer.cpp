// Buffers.
#include <algorithm>
#include <cstring>

#include "state.hpp"
#include "text_format.hpp"

namespace tarvel::gpu {

const std::string& Buffer::label() const { return state_->label; }
std::uint64_t Buffer::size() const { return state_->size; }
BufferUsage Buffer::usage() const { return state_->usage; }

// Makes storage whose size is fixed from here on. The recorded size is the one asked for, so a
// zero-sized buffer reports 0 although GL holds 4 bytes for it.
std::expected<Buffer, Error> Device::create_buffer(const BufferDescriptor& descriptor) const {
  if (descriptor.size % 4 != 0) {
    return std::unexpected(detail::validation(descriptor.label, "buffer size must be a multiple of 4"));
  }
  // GL calls act on whichever context is current, so the device state is activated before the
  // first of them.
  state_->activate();
  auto buffer = std::make_shared<detail::BufferState>();
  buffer->device = state_;
  buffer->label = descriptor.label;
  buffer->size = descriptor.size;
  buffer->usage = descriptor.usage;
  glCreateBuffers(1, &buffer->name);
  // GL refuses zero-sized storage.
  const auto gl_size = static_cast<GLsizeiptr>(std::max<std::uint64_t>(descriptor.size, 4));
  // The dynamic storage bit is what lets create_buffer_init fill the buffer later with
  // glNamedBufferSubData.
  glNamedBufferStorage(buffer->name, gl_size, nullptr, GL_DYNAMIC_STORAGE_BIT);
  // Zero-filled, as WebGPU buffers start.
  glClearNamedBufferData(buffer->name, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, nullptr);
  if (glGetError() == GL_OUT_OF_MEMORY) {
    return std::unexpected(detail::validation(descriptor.label, detail::format("out of memory for {} bytes", descriptor.size)));
  }
  detail::set_label(GL_BUFFER, buffer->name, descriptor.label);
  return Buffer(std::move(buffer));
}

std::expected<Buffer, Error> Device::create_buffer_init(const std::string& label, BufferUsage usage,
                                                        std::span<const std::byte> contents) const {
  // Rounds up to the multiple of 4 that create_buffer demands: 5 bytes give 8 / 4 * 4 = 8, and 8
  // stay 8. The padding bytes keep the zeros from creation, as only the real contents are
  // uploaded.
  const std::uint64_t size = (contents.size() + 3) / 4 * 4;
  auto buffer = create_buffer(BufferDescriptor{label, size, usage});
  if (!buffer) return buffer;
  if (!contents.empty()) {
    glNamedBufferSubData(buffer->state()->name, 0, static_cast<GLsizeiptr>(contents.size()), contents.data());
  }
  return buffer;
}

}  // namespace tarvel::gpu
