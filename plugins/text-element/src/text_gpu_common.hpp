#pragma once
// What the two text renderers share: the depth-stencil state of their pipelines, labels of
// per-variant objects, byte views and the walk over a text's characters.

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/text-element/font_loader.hpp"
#include "tarvel/plugins/text-element/vector_atlas.hpp"

namespace tarvel::plugin_text_element::detail {

template <class T>
std::span<const std::byte> bytes_of(const T& value) {
  return std::as_bytes(std::span<const T>(&value, 1));
}

// Depth24PlusStencil8, no depth writes; the stencil-test form passes only where the stored value
// equals the draw's reference and never writes.
inline gpu::DepthStencilState text_depth_stencil(bool stencil_test) {
  gpu::DepthStencilState s;
  s.format = gpu::TextureFormat::Depth24PlusStencil8;
  s.depth_write_enabled = false;
  s.depth_compare = gpu::CompareFunction::Always;
  const gpu::CompareFunction compare = stencil_test ? gpu::CompareFunction::Equal : gpu::CompareFunction::Always;
  s.stencil_front = {compare, gpu::StencilOperation::Keep, gpu::StencilOperation::Keep, gpu::StencilOperation::Keep};
  s.stencil_back = s.stencil_front;
  s.stencil_read_mask = stencil_test ? 0xFF : 0;
  s.stencil_write_mask = 0;
  return s;
}

// prefix + family + "-" + variant word.
inline std::string key_label(std::string_view prefix, const FontKey& key) {
  return std::string(prefix) + key.family + "-" + std::string(variant_word(key.variant));
}

// Calls fn(c) for each Unicode scalar value; a malformed byte is skipped.
template <class Fn>
void each_scalar(std::string_view utf8, Fn&& fn) {
  while (!utf8.empty()) {
    const auto decoded = first_char(utf8);
    const auto lead = static_cast<unsigned char>(utf8[0]);
    const std::size_t len = !decoded ? 1 : lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (decoded) fn(*decoded);
    utf8.remove_prefix(std::min(len, utf8.size()));
  }
}

}  // namespace tarvel::plugin_text_element::detail
