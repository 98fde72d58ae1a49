/*
 * Translates the portable texture, vertex and blend enums into byte sizes, printable names,
 * ready-made blend states and the GL enums used for storage and transfers, and renders an Error as
 * text. The lookups are pure switches with no shared state, so they can be called in any order and
 * without a GL context. A value outside the listed enumerators falls past the switch to a fallback
 * return. A new format therefore has to be added to each switch that covers its enum.
 */
#include "text_format.hpp"

#include "state.hpp"
#include "tarvel/gpu/error.hpp"
#include "tarvel/gpu/types.hpp"

namespace tarvel::gpu {

std::string Error::to_string() const {
  // A message "bad size" with label "atlas" gives "bad size [atlas]"; an empty label leaves out
  // the brackets. A log, when there is one, follows on its own line.
  std::string text = label.empty() ? message : detail::format("{} [{}]", message, label);
  if (!log.empty()) {
    text += "\n";
    text += log;
  }
  return text;
}

std::uint32_t texel_size(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8UnormSrgb:
    case TextureFormat::Rgba8Unorm:
    case TextureFormat::Rgba8Uint:
    case TextureFormat::R32Uint: return 4;
    case TextureFormat::R8Unorm: return 1;
    case TextureFormat::Rgba16Uint:
    case TextureFormat::Rg32Float: return 8;
    case TextureFormat::Rgba32Float:
    case TextureFormat::Rgba32Sint:
    case TextureFormat::Rgba32Uint: return 16;
    // The combined depth-stencil format reports 0, the same value as the fallback, so a result of
    // 0 must not be used as a divisor or a row size.
    case TextureFormat::Depth24PlusStencil8: return 0;
  }
  return 0;
}

bool is_depth_stencil(TextureFormat format) { return format == TextureFormat::Depth24PlusStencil8; }
bool is_srgb(TextureFormat format) { return format == TextureFormat::Rgba8UnormSrgb; }
bool copy_compatible(TextureFormat a, TextureFormat b) {
  // Both sides are mapped to their linear form before comparing, so Rgba8UnormSrgb matches
  // Rgba8Unorm in either order. Equal texel size is not enough: Rgba8Uint is also 4 bytes but
  // matches only itself.
  auto linear = [](TextureFormat f) { return is_srgb(f) ? TextureFormat::Rgba8Unorm : f; };
  return linear(a) == linear(b);
}

const char* format_name(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8UnormSrgb: return "Rgba8UnormSrgb";
    case TextureFormat::Rgba8Unorm: return "Rgba8Unorm";
    case TextureFormat::R8Unorm: return "R8Unorm";
    case TextureFormat::Rgba8Uint: return "Rgba8Uint";
    case TextureFormat::Rgba16Uint: return "Rgba16Uint";
    case TextureFormat::R32Uint: return "R32Uint";
    case TextureFormat::Rg32Float: return "Rg32Float";
    case TextureFormat::Rgba32Float: return "Rgba32Float";
    case TextureFormat::Rgba32Sint: return "Rgba32Sint";
    case TextureFormat::Rgba32Uint: return "Rgba32Uint";
    case TextureFormat::Depth24PlusStencil8: return "Depth24PlusStencil8";
  }
  return "?";
}

std::uint32_t vertex_format_size(VertexFormat format) {
  switch (format) {
    case VertexFormat::Float32:
    case VertexFormat::Uint32:
    case VertexFormat::Sint32:
    case VertexFormat::Unorm8x4:
    case VertexFormat::Uint8x4:
    case VertexFormat::Uint16x2: return 4;
    case VertexFormat::Float32x2:
    case VertexFormat::Uint32x2:
    case VertexFormat::Sint32x2:
    case VertexFormat::Uint16x4: return 8;
    case VertexFormat::Float32x3:
    case VertexFormat::Uint32x3:
    case VertexFormat::Sint32x3: return 12;
    case VertexFormat::Float32x4:
    case VertexFormat::Uint32x4:
    case VertexFormat::Sint32x4: return 16;
  }
  return 0;
}

BlendState BlendState::premultiplied_alpha() {
  // The source factor is One because the colour already carries its alpha; multiplying again would
  // darken translucent edges.
  const BlendComponent over{BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add};
  return BlendState{over, over};
}

BlendState BlendState::alpha_blending() {
  // Colour is scaled by alpha here, but alpha itself uses One. With source alpha 0.5 over an
  // opaque target the result is 0.5 + 1 * 0.5 = 1; using SrcAlpha there would give 0.25 + 0.5 =
  // 0.75.
  return BlendState{{BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add},
                    {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}};
}

namespace detail {

FormatInfo format_info(TextureFormat format) {
  using K = FormatInfo::Kind;
  switch (format) {
    case TextureFormat::Rgba8UnormSrgb: return {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, K::Float};
    case TextureFormat::Rgba8Unorm: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, K::Float};
    case TextureFormat::R8Unorm: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, K::Float};
    // Integer formats need the _INTEGER transfer formats; GL rejects a plain GL_RGBA transfer into
    // an integer texture.
    case TextureFormat::Rgba8Uint: return {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, K::Uint};
    case TextureFormat::Rgba16Uint: return {GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, K::Uint};
    case TextureFormat::R32Uint: return {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, K::Uint};
    case TextureFormat::Rg32Float: return {GL_RG32F, GL_RG, GL_FLOAT, K::Float};
    case TextureFormat::Rgba32Float: return {GL_RGBA32F, GL_RGBA, GL_FLOAT, K::Float};
    case TextureFormat::Rgba32Sint: return {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, K::Sint};
    case TextureFormat::Rgba32Uint: return {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, K::Uint};
    case TextureFormat::Depth24PlusStencil8:
      return {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, K::DepthStencil};
  }
  return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, K::Float};
}

} // namespace detail
} // namespace tarvel::gpu
