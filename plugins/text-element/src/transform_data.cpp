/*
 * Keeps the per-element transform records on the GPU, either in a storage buffer or, in texture
 * mode, in a float texture. create_transform_texture makes the first storage from a span of
 * records; the two upload functions later send the whole `transforms` array of that storage. An
 * upload may replace the buffer or texture together with its bind group, so the bind group has to
 * be read from the storage at each draw. If creating a replacement fails, the error is returned
 * and the storage keeps its earlier objects.
 */
#include "tarvel/plugins/text-element/transform_data.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace tarvel::plugin_text_element {
namespace {

constexpr std::uint32_t kTexelBytes = 16;  // four f32
constexpr std::uint32_t kRowBytes = kTransformTexWidth * kTexelBytes;

// Named apart from the renderers' object-bytes helper, which a unity batch puts beside it.
std::span<const std::byte> transform_bytes(std::span<const ElementTransform> records) {
  return std::as_bytes(records);
}

// Wraps the one resource as binding 0. The layout has to expect the same kind of resource, a
// buffer or a texture, as the mode in use.
std::expected<gpu::BindGroup, gpu::Error> bind_group_for(const gpu::Device& device, const gpu::BindGroupLayout& layout,
                                                        const TransformLabels& labels,
                                                        std::variant<gpu::BufferBinding, gpu::TextureView, gpu::Sampler> resource) {
  return device.create_bind_group({std::string(labels.bind_group), layout, {{0, std::move(resource)}}});
}

std::expected<TransformStorage, gpu::Error> make_texture(const gpu::Device& device, const gpu::Queue& queue,
                                                        const gpu::BindGroupLayout& layout,
                                                        std::span<const ElementTransform> records,
                                                        const TransformLabels& labels) {
  const auto count = static_cast<std::uint32_t>(records.size());
  // Rounds up to whole rows: kTransformsPerRow records fit in one row, one more needs two. No
  // records still give one row, because a texture cannot have height zero.
  const std::uint32_t rows = std::max<std::uint32_t>(1, (std::max<std::uint32_t>(count, 1) + kTransformsPerRow - 1) /
                                                           kTransformsPerRow);
  auto texture = device.create_texture({std::string(labels.texture),
                                        {kTransformTexWidth, rows, 1},
                                        1,
                                        1,
                                        gpu::TextureFormat::Rgba32Float,
                                        gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst,
                                        {}});
  if (!texture) return std::unexpected(texture.error());
  // Sized for full rows and zero-filled, so the unused end of the last row uploads as zeros. The
  // copy below fits as long as kTransformsPerRow records take no more than kRowBytes.
  std::vector<std::byte> contents(std::size_t{rows} * kRowBytes);
  const auto src = transform_bytes(records);
  std::memcpy(contents.data(), src.data(), src.size());
  if (auto w = queue.write_texture({*texture, 0, 0, 0}, contents, {0, kRowBytes, rows}, {kTransformTexWidth, rows, 1});
      !w)
    return std::unexpected(w.error());
  TransformStorage out;
  out.texture_mode = true;
  out.layout = layout;
  TransformDataTexture data{*texture, texture->create_view(), count};
  auto group = bind_group_for(device, layout, labels, data.view);
  if (!group) return std::unexpected(group.error());
  out.bind_group = *group;
  out.capacity = count;
  out.data_texture = std::move(data);
  return out;
}

std::expected<void, gpu::Error> upload_transforms(TransformStorage& storage, const gpu::Device& device,
                                                  const gpu::Queue& queue, const TransformLabels& labels) {
  const auto n = static_cast<std::uint32_t>(storage.transforms.size());
  if (storage.texture_mode) {
    // Texture mode builds a new texture on every upload, even if the count is unchanged. Only the
    // GPU objects are moved over: `fresh` has an empty `transforms`, and the array in `storage`
    // must stay.
    auto fresh = make_texture(device, queue, storage.layout, storage.transforms, labels);
    if (!fresh) return std::unexpected(fresh.error());
    storage.data_texture = std::move(fresh->data_texture);
    storage.bind_group = std::move(fresh->bind_group);
    storage.capacity = n;
    return {};
  }
  if (n > storage.capacity) {
    // Grows to a power of two so that adding texts one by one does not recreate the buffer each
    // time: 300 records ask for 512, unless kMinTransformCapacity is larger. The buffer never
    // shrinks.
    const std::uint32_t capacity = std::max(kMinTransformCapacity, std::bit_ceil(n));
    auto buffer = device.create_buffer({std::string(labels.buffer), std::uint64_t{capacity} * sizeof(ElementTransform),
                                        gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst});
    if (!buffer) return std::unexpected(buffer.error());
    auto group = bind_group_for(device, storage.layout, labels, gpu::BufferBinding{*buffer, 0, std::nullopt});
    if (!group) return std::unexpected(group.error());
    // Assigned only once both objects exist, so capacity, buffer and bind group always describe
    // the same allocation.
    storage.capacity = capacity;
    storage.buffer = *buffer;
    storage.bind_group = *group;
  }
  // Writes all records from offset 0. Slots beyond n keep their old contents, and an empty array
  // writes nothing.
  if (n > 0 && storage.buffer) return queue.write_buffer(*storage.buffer, 0, transform_bytes(storage.transforms));
  return {};
}

}  // namespace

std::expected<TransformStorage, gpu::Error> create_transform_texture(const gpu::Device& device, const gpu::Queue& queue,
                                                                    bool texture_mode, const gpu::BindGroupLayout& layout,
                                                                    std::span<const ElementTransform> records,
                                                                    std::uint32_t count, const TransformLabels& labels) {
  // Cuts the span to `count`, and a count beyond its end is limited to what is there, since
  // first() must not be asked for more.
  records = records.first(std::min<std::size_t>(count, records.size()));
  if (texture_mode) return make_texture(device, queue, layout, records, labels);
  // An empty array still gets one zero record: a buffer binding cannot be empty.
  std::vector<std::byte> contents(std::max<std::size_t>(records.size(), 1) * sizeof(ElementTransform));
  std::memcpy(contents.data(), transform_bytes(records).data(), records.size_bytes());
  auto buffer = device.create_buffer_init(std::string(labels.buffer),
                                          gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst, contents);
  if (!buffer) return std::unexpected(buffer.error());
  auto group = bind_group_for(device, layout, labels, gpu::BufferBinding{*buffer, 0, std::nullopt});
  if (!group) return std::unexpected(group.error());
  TransformStorage out;
  out.layout = layout;
  out.bind_group = *group;
  out.buffer = *buffer;
  // Counts real records, so it is 0 for an empty start although the buffer holds one zero record.
  // The first upload with content then allocates a buffer of at least kMinTransformCapacity.
  out.capacity = static_cast<std::uint32_t>(records.size());
  return out;
}

std::expected<void, gpu::Error> upload_sdf_transforms(TransformStorage& storage, const gpu::Device& device,
                                                     const gpu::Queue& queue) {
  // The SDF and vector uploads share one implementation and differ only in the labels given to
  // newly created GPU objects.
  return upload_transforms(storage, device, queue, kSdfTransformLabels);
}

std::expected<void, gpu::Error> upload_vector_transforms(TransformStorage& storage, const gpu::Device& device,
                                                        const gpu::Queue& queue) {
  return upload_transforms(storage, device, queue, kVectorTransformLabels);
}

}  // namespace tarvel::plugin_text_element
