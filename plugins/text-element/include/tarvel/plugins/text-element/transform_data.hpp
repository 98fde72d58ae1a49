#pragma once
// The per-element placement records of a text renderer on the GPU: a storage buffer where the
// backend has storage buffers, else a data texture 2048 texels wide (two texels per record).
// Moving a text element rewrites its 32 bytes here instead of laying its glyphs out again.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tarvel/gpu/device.hpp"

namespace tarvel::plugin_text_element {

struct ElementTransform {
  std::array<float, 2> offset{0.0f, 0.0f};
  std::array<float, 2> scale{1.0f, 1.0f};
  float rotation = 0.0f;  // radians
  float pad = 0.0f;
  std::array<float, 2> pivot{0.0f, 0.0f};
  friend bool operator==(const ElementTransform&, const ElementTransform&) = default;
};
static_assert(sizeof(ElementTransform) == 32);

inline constexpr std::uint32_t kTransformTexWidth = 2048;            // texels per row
inline constexpr std::uint32_t kTransformsPerRow = kTransformTexWidth / 2;  // 1024 records
inline constexpr std::uint32_t kMinTransformCapacity = 256;

struct TransformLabels {
  std::string_view buffer;
  std::string_view bind_group;
  std::string_view texture;
};
inline constexpr TransformLabels kSdfTransformLabels{"sdf-transform-buffer", "sdf-transform-bind-group",
                                                     "sdf-transform-tex"};
inline constexpr TransformLabels kVectorTransformLabels{"vector-text-transform-buffer",
                                                        "vector-text-transform-bind-group",
                                                        "vector-text-transform-tex"};

struct TransformDataTexture {
  gpu::Texture texture;
  gpu::TextureView view;
  std::uint32_t count = 0;
};

struct TransformStorage {
  std::vector<ElementTransform> transforms;  // by element slot; slot 0 is the identity
  bool texture_mode = false;
  gpu::BindGroupLayout layout;
  gpu::BindGroup bind_group;
  std::optional<gpu::Buffer> buffer;
  std::uint32_t capacity = 0;  // records the buffer holds; the last texture's record count
  std::optional<TransformDataTexture> data_texture;
};

// The storage (buffer or data texture) holding the first `count` records, and its bind group
// (binding 0). `transforms` is left empty for the caller to fill.
std::expected<TransformStorage, gpu::Error> create_transform_texture(const gpu::Device& device, const gpu::Queue& queue,
                                                                    bool texture_mode, const gpu::BindGroupLayout& layout,
                                                                    std::span<const ElementTransform> records,
                                                                    std::uint32_t count, const TransformLabels& labels);

// Brings the GPU copy up to date with the whole transforms array. The buffer grows in powers
// of two from 256 records and never shrinks; texture mode makes a new texture each time.
std::expected<void, gpu::Error> upload_sdf_transforms(TransformStorage& storage, const gpu::Device& device,
                                                     const gpu::Queue& queue);
std::expected<void, gpu::Error> upload_vector_transforms(TransformStorage& storage, const gpu::Device& device,
                                                        const gpu::Queue& queue);

}  // namespace tarvel::plugin_text_element
