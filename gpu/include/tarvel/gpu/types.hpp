/*
 * Defines the values a caller fills in to describe buffers, textures, samplers, bindings and
 * pipelines before handing them to the device. The records hold plain data and check nothing
 * themselves, so a bad combination can be written down here and is only met where the record is
 * used. Small records nest into larger ones: blend components form a blend state, which sits in a
 * colour target. Usage, stage and write-mask enums are bit sets, joined with their own operator|
 * and tested with has_flag; the other enums are single choices.
 */
#pragma once
// Enums, flags and plain descriptor records of the GPU layer (WebGPU-shaped).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::gpu {

enum class TextureFormat : std::uint8_t {
  Rgba8UnormSrgb,
  Rgba8Unorm,
  R8Unorm,
  Rgba8Uint,
  Rgba16Uint,
  R32Uint,
  Rg32Float,
  Rgba32Float,
  Rgba32Sint,
  Rgba32Uint,
  Depth24PlusStencil8,
};

// Bytes per texel; 0 for formats without a fixed, CPU-visible block size
// (the packed depth-stencil format).
std::uint32_t texel_size(TextureFormat format);
bool is_depth_stencil(TextureFormat format);
bool is_srgb(TextureFormat format);
// Texels of the same bytes: equal formats, or one the sRGB form of the other.
bool copy_compatible(TextureFormat a, TextureFormat b);
const char* format_name(TextureFormat format);

// True when the two values share at least one bit, so a `flag` made of several bits matches even
// if just one of them is set. With set = CopyDst | Vertex (2 | 8 = 10), testing Vertex gives 10 &
// 8 = 8, true, and testing Index gives 10 & 4 = 0, false. Testing for None is false whatever the
// set holds.
template <typename Bits>
constexpr bool has_flag(Bits set, Bits flag) {
  return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(flag)) != 0;
}

enum class BufferUsage : std::uint32_t {
  None = 0,
  CopySrc = 1u << 0,
  CopyDst = 1u << 1,
  Index = 1u << 2,
  Vertex = 1u << 3,
  Uniform = 1u << 4,
  Storage = 1u << 5,
};
// A scoped enum has no bitwise operators of its own, hence the casts to the underlying type and
// back. The result may be a value with no enumerator name, such as 10 for CopyDst | Vertex, so a
// switch over single enumerators would miss it.
constexpr BufferUsage operator|(BufferUsage a, BufferUsage b) {
  return static_cast<BufferUsage>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

// Bit 3 is unassigned: RenderAttachment is 16, not 8. The numbers differ in meaning from
// BufferUsage, and the separate enum types keep the two from being mixed.
enum class TextureUsage : std::uint32_t {
  None = 0,
  CopySrc = 1u << 0,
  CopyDst = 1u << 1,
  TextureBinding = 1u << 2,
  RenderAttachment = 1u << 4,
};
constexpr TextureUsage operator|(TextureUsage a, TextureUsage b) {
  return static_cast<TextureUsage>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

enum class ShaderStage : std::uint32_t { None = 0, Vertex = 1, Fragment = 2 };
constexpr ShaderStage operator|(ShaderStage a, ShaderStage b) {
  return static_cast<ShaderStage>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

struct Extent3d {
  std::uint32_t width{1};
  std::uint32_t height{1};
  std::uint32_t depth_or_array_layers{1};
  bool operator==(const Extent3d&) const = default;
};

// The zero defaults are placeholders: a record that nobody filled in reports no capacity, while
// the offset alignments start at 256. An offset fits an alignment when it is a multiple of it, so
// 512 fits 256 and 300 does not.
struct Limits {
  std::uint32_t max_texture_dimension_2d{0};
  std::uint32_t max_bind_groups{4};  // WebGPU's default; GL binding points are flat
  std::uint32_t max_uniform_buffer_binding_size{0};
  std::uint64_t max_storage_buffer_binding_size{0};
  std::uint32_t max_storage_buffers_per_vertex_stage{0};
  std::uint32_t max_storage_buffers_per_fragment_stage{0};
  std::uint32_t max_vertex_attributes{0};
  std::uint32_t max_vertex_buffers{0};
  std::uint32_t min_uniform_buffer_offset_alignment{256};
  std::uint32_t min_storage_buffer_offset_alignment{256};
  float max_sampler_anisotropy{1.0f}; // 1 when the extension is missing
};

struct BufferDescriptor {
  std::string label{};
  std::uint64_t size{0};
  // None shares no bit with any usage, so a creator has to name every use of the buffer.
  BufferUsage usage{BufferUsage::None};
};

struct TextureDescriptor {
  std::string label{};
  Extent3d size{};
  std::uint32_t mip_level_count{1};
  std::uint32_t sample_count{1};
  TextureFormat format{TextureFormat::Rgba8Unorm};
  TextureUsage usage{TextureUsage::None};
  std::vector<TextureFormat> view_formats{};
};

struct TextureViewDescriptor {
  std::string label{};
  std::optional<TextureFormat> format{}; // reinterpretation, e.g. sRGB as unorm
  // Levels count from the full-size level 0. With 5 levels in the texture, a base of 2 and no
  // count, the view covers levels 2, 3 and 4.
  std::uint32_t base_mip_level{0};
  std::optional<std::uint32_t> mip_level_count{}; // all remaining levels when absent
};

enum class AddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat };
enum class FilterMode : std::uint8_t { Nearest, Linear };

struct SamplerDescriptor {
  std::string label{};
  AddressMode address_mode_u{AddressMode::ClampToEdge};
  AddressMode address_mode_v{AddressMode::ClampToEdge};
  AddressMode address_mode_w{AddressMode::ClampToEdge};
  FilterMode mag_filter{FilterMode::Nearest};
  FilterMode min_filter{FilterMode::Nearest};
  FilterMode mipmap_filter{FilterMode::Nearest};
  float lod_min_clamp{0.0f};
  // A 32-bit texture size allows at most 32 mip levels, numbered 0 to 31, so this default cuts
  // none of them off.
  float lod_max_clamp{32.0f};
  std::uint16_t anisotropy_clamp{1};
};

// ---- bind groups -------------------------------------------------------

enum class BindingType : std::uint8_t {
  UniformBuffer,
  StorageBuffer, // read-only or read-write storage buffer (SSBO)
  Texture,       // sampled texture (float, uint or sint)
  Sampler,
};

struct BindGroupLayoutEntry {
  // Must stay below kBindingsPerGroup (16) to keep groups apart: binding 16 of group 0 would give
  // binding_point 16, the same as binding 0 of group 1.
  std::uint32_t binding{0};
  ShaderStage visibility{ShaderStage::Vertex | ShaderStage::Fragment};
  BindingType type{BindingType::UniformBuffer};
  bool read_only{true};                 // storage buffers
  std::uint64_t min_binding_size{0};    // buffers; 0 = any size
  // Textures: the sampler binding of the same group that GLSL's combined
  // sampler uses with this texture; none for texelFetch-only textures.
  std::optional<std::uint32_t> sampler_binding{};
};

// ---- pipelines ---------------------------------------------------------

enum class VertexFormat : std::uint8_t {
  Float32, Float32x2, Float32x3, Float32x4,
  Uint32, Uint32x2, Uint32x3, Uint32x4,
  Sint32, Sint32x2, Sint32x3, Sint32x4,
  Unorm8x4, Uint8x4, Uint16x2, Uint16x4,
};
std::uint32_t vertex_format_size(VertexFormat format);

enum class VertexStepMode : std::uint8_t { Vertex, Instance };

struct VertexAttribute {
  VertexFormat format{VertexFormat::Float32};
  std::uint64_t offset{0};
  std::uint32_t shader_location{0};
};

// One buffer slot and the attributes read from it. A Float32x3 at offset 0 followed by a Unorm8x4
// at offset 12 fills 16 bytes, so tightly packed vertices have an array_stride of 16.
struct VertexBufferLayout {
  std::uint64_t array_stride{0};
  VertexStepMode step_mode{VertexStepMode::Vertex};
  std::vector<VertexAttribute> attributes{};
};

enum class PrimitiveTopology : std::uint8_t { TriangleList, TriangleStrip, LineList, PointList };
enum class FrontFace : std::uint8_t { Ccw, Cw };
enum class CullMode : std::uint8_t { None, Front, Back };

struct PrimitiveState {
  PrimitiveTopology topology{PrimitiveTopology::TriangleList};
  FrontFace front_face{FrontFace::Ccw};
  CullMode cull_mode{CullMode::None};
};

enum class CompareFunction : std::uint8_t {
  Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always,
};

// The clamp and wrap forms differ only at the ends of the range: for an 8-bit stencil,
// incrementing 255 stays at 255 with IncrementClamp and becomes 0 with IncrementWrap.
enum class StencilOperation : std::uint8_t {
  Keep, Zero, Replace, Invert, IncrementClamp, DecrementClamp, IncrementWrap, DecrementWrap,
};

struct StencilFaceState {
  CompareFunction compare{CompareFunction::Always};
  StencilOperation fail_op{StencilOperation::Keep};
  StencilOperation depth_fail_op{StencilOperation::Keep};
  StencilOperation pass_op{StencilOperation::Keep};
};

struct DepthStencilState {
  TextureFormat format{TextureFormat::Depth24PlusStencil8};
  bool depth_write_enabled{false};
  CompareFunction depth_compare{CompareFunction::Always};
  StencilFaceState stencil_front{};
  StencilFaceState stencil_back{};
  std::uint32_t stencil_read_mask{0xFF};
  std::uint32_t stencil_write_mask{0xFF};
};

enum class BlendFactor : std::uint8_t {
  Zero, One, Src, OneMinusSrc, SrcAlpha, OneMinusSrcAlpha,
  Dst, OneMinusDst, DstAlpha, OneMinusDstAlpha,
  Constant, OneMinusConstant, SrcAlphaSaturated,
};
enum class BlendOperation : std::uint8_t { Add, Subtract, ReverseSubtract, Min, Max };

// The defaults give source * 1 + target * 0, which is plain replacement.
struct BlendComponent {
  BlendFactor src_factor{BlendFactor::One};
  BlendFactor dst_factor{BlendFactor::Zero};
  BlendOperation operation{BlendOperation::Add};
  bool operator==(const BlendComponent&) const = default;
};

struct BlendState {
  BlendComponent color{};
  BlendComponent alpha{};
  // Premultiplied colour over the target: One, OneMinusSrcAlpha for both.
  static BlendState premultiplied_alpha();
  // Straight colour: SrcAlpha, OneMinusSrcAlpha; alpha One, OneMinusSrcAlpha.
  static BlendState alpha_blending();
  bool operator==(const BlendState&) const = default;
};

enum class ColorWrites : std::uint32_t {
  None = 0, Red = 1, Green = 2, Blue = 4, Alpha = 8, All = 15,
};
constexpr ColorWrites operator|(ColorWrites a, ColorWrites b) {
  return static_cast<ColorWrites>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

struct ColorTargetState {
  TextureFormat format{TextureFormat::Rgba8UnormSrgb};
  std::optional<BlendState> blend{}; // none: the fragment replaces the target
  ColorWrites write_mask{ColorWrites::All};
};

// ---- passes ------------------------------------------------------------

struct Color {
  double r{0.0}, g{0.0}, b{0.0}, a{0.0};
};

// Load keeps what the attachment already holds; Clear starts from the attachment's clear value.
enum class LoadOp : std::uint8_t { Load, Clear };
enum class StoreOp : std::uint8_t { Store, Discard };

enum class IndexFormat : std::uint8_t { Uint16, Uint32 };

} // namespace tarvel::gpu
