// Per-element text transforms on a headless Mesa device: buffer growth, data-texture rows and
// where a record lands, read back from the GPU.
#include <gtest/gtest.h>

#include <cstring>

#include "headless_device.hpp"
#include "tarvel/plugins/text-element/transform_data.hpp"

namespace tarvel::plugin_text_element {
namespace {

// Each test makes a storage, fills its CPU records, uploads them and reads the GPU copy back. The
// same records go either into a storage buffer or into a data texture, chosen when the storage is
// made.
class TransformData : public renderer::testing::HeadlessTest {
 protected:
  gpu::BindGroupLayout layout(bool texture_mode) {
    gpu::BindGroupLayoutEntry entry;
    entry.binding = 0;
    entry.visibility = gpu::ShaderStage::Vertex;
    // The entry type has to match the resource that the storage will bind, so it follows the same
    // flag as make().
    entry.type = texture_mode ? gpu::BindingType::Texture : gpu::BindingType::StorageBuffer;
    auto l = device.create_bind_group_layout({"sdf-transform-bind-group-layout", {entry}});
    EXPECT_TRUE(l) << l.error().to_string();
    return *l;
  }
  TransformStorage make(bool texture_mode, std::uint32_t count, const TransformLabels& labels = kSdfTransformLabels) {
    // Starts from default records, so a later upload that failed to write would leave values that
    // differ from record(i).
    const std::vector<ElementTransform> identity(count);
    auto s = create_transform_texture(device, queue, texture_mode, layout(texture_mode), identity, count, labels);
    EXPECT_TRUE(s) << s.error().to_string();
    // Sets the CPU copy by hand, so it agrees with the initial GPU content whatever creation left
    // in it.
    s->transforms = identity;
    return std::move(*s);
  }
  // The index goes into the offset and the pivot, so a record that lands in the wrong place is
  // noticed. Quarters and small whole numbers are exact in a float, which allows comparing with ==
  // after the round trip.
  static ElementTransform record(std::uint32_t i) {
    const float f = static_cast<float>(i);
    return {{f, -f}, {2.0f, 3.0f}, 0.5f, 0.0f, {f + 0.25f, 7.0f}};
  }
  static void fill(TransformStorage& s, std::uint32_t n) {
    // Sets the exact count, so a smaller n also shortens the list.
    s.transforms.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) s.transforms[i] = record(i);
  }
  std::vector<ElementTransform> read_buffer(const TransformStorage& s, std::uint32_t n) {
    auto bytes = queue.read_buffer(*s.buffer, 0, std::uint64_t{n} * 32);
    EXPECT_TRUE(bytes) << bytes.error().to_string();
    std::vector<ElementTransform> out(n);
    // A record is eight floats, 32 bytes. The smaller of the two sizes bounds the copy, so it
    // neither overruns the vector nor reads past the returned bytes.
    std::memcpy(out.data(), bytes->data(), std::min(bytes->size(), out.size() * 32));
    return out;
  }
  std::vector<float> read_texels(const TransformStorage& s) {
    const auto bytes = read(s.data_texture->texture);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
};

TEST_F(TransformData, BufferGrowsInPowersOfTwoFrom256AndHoldsEveryRecord) {
  struct Case {
    std::uint32_t records, capacity;
  };
  // The capacity doubles from 256 until the records fit: 257 needs 512 and 1000 needs 1024, while
  // 3 stays at 256.
  for (const Case c : {Case{256, 256}, Case{257, 512}, Case{1000, 1024}, Case{3, 256}}) {
    TransformStorage s = make(false, 256);
    // Kept from before the upload, to tell afterwards whether the buffer object was replaced.
    const gpu::Buffer first = *s.buffer;
    fill(s, c.records);
    ASSERT_TRUE(upload_sdf_transforms(s, device, queue));
    EXPECT_EQ(s.capacity, c.capacity) << c.records;
    EXPECT_EQ(s.buffer->size(), std::uint64_t{c.capacity} * 32) << c.records;
    EXPECT_EQ(*s.buffer == first, c.capacity == 256) << "reallocated only when it grew: " << c.records;
    EXPECT_EQ(read_buffer(s, c.records), s.transforms) << c.records;
  }
}

TEST_F(TransformData, BufferNeverShrinks) {
  TransformStorage s = make(false, 256);
  fill(s, 600);
  ASSERT_TRUE(upload_vector_transforms(s, device, queue));
  // The first upload took 600 records, growing 256 to 512 to 1024. Ten records now leave that
  // capacity alone, and only those ten are read back.
  fill(s, 10);
  ASSERT_TRUE(upload_vector_transforms(s, device, queue));
  EXPECT_EQ(s.capacity, 1024u);
  EXPECT_EQ(read_buffer(s, 10), s.transforms);
}

TEST_F(TransformData, TextureHasOneRowPer1024RecordsAndTwoTexelsPerRecord) {
  struct Case {
    std::uint32_t records, rows;
  };
  // A row of 2048 texels holds 1024 records, so record 1025 opens a second row. No records still
  // give one row, since a texture cannot have zero height.
  for (const Case c : {Case{0, 1}, Case{1024, 1}, Case{1025, 2}, Case{1026, 2}}) {
    TransformStorage s = make(true, 256);
    fill(s, c.records);
    ASSERT_TRUE(upload_sdf_transforms(s, device, queue));
    ASSERT_TRUE(s.data_texture);
    EXPECT_EQ(s.data_texture->texture.width(), 2048u);
    EXPECT_EQ(s.data_texture->texture.height(), c.rows) << c.records;
    EXPECT_EQ(s.data_texture->count, c.records);
    // Here the capacity is the record count itself, without the rounding to powers of two used for
    // buffers.
    EXPECT_EQ(s.capacity, c.records);
    const auto texels = read_texels(s);
    ASSERT_EQ(texels.size(), std::size_t{2048} * c.rows * 4);
    if (c.records == 0) {
      EXPECT_TRUE(std::all_of(texels.begin(), texels.end(), [](float f) { return f == 0.0f; })) << "one row of zeros";
      // Must come before the last index is computed: 0 - 1 would wrap around in an unsigned
      // integer.
      continue;
    }
    // The last record shows best whether the row split is right. With 1025 records it is number
    // 1024, in texels 2048 and 2049, the first two of row 1.
    const std::uint32_t last = c.records - 1;
    // Texel t sits at column t mod 2048, row t div 2048; each row is 2048 × 4 floats.
    auto texel = [&](std::uint32_t t) { return &texels[(std::size_t{t / 2048} * 2048 + t % 2048) * 4]; };
    const float* t0 = texel(2 * last);
    const float* t1 = texel(2 * last + 1);
    const ElementTransform want = record(last);
    // The first texel carries offset and scale, the second rotation, a zero and the pivot.
    EXPECT_EQ((std::array<float, 4>{t0[0], t0[1], t0[2], t0[3]}),
              (std::array<float, 4>{want.offset[0], want.offset[1], want.scale[0], want.scale[1]}));
    EXPECT_EQ((std::array<float, 4>{t1[0], t1[1], t1[2], t1[3]}),
              (std::array<float, 4>{want.rotation, 0.0f, want.pivot[0], want.pivot[1]}));
    if (c.records == 1026) {
      // Record 1025 lies in texels 2050 and 2051: row 1, columns 2 and 3.
      const float* at = &texels[(2048 + 2) * 4];
      EXPECT_EQ(at[0], 1025.0f);
      EXPECT_EQ(at[4 + 2], 1025.25f);
    }
  }
}

TEST_F(TransformData, RenderersKeepApartObjectsUnderTheirOwnLabels) {
  struct Case {
    bool texture_mode;
    const TransformLabels& labels;
  };
  for (const Case c : {Case{false, kSdfTransformLabels}, Case{false, kVectorTransformLabels},
                       Case{true, kSdfTransformLabels}, Case{true, kVectorTransformLabels}}) {
    TransformStorage s = make(c.texture_mode, 256, c.labels);
    EXPECT_EQ(s.bind_group.label(), c.labels.bind_group);
    // The mode decides which of the two resources exists; the other stays empty.
    if (c.texture_mode) {
      EXPECT_FALSE(s.buffer);
      EXPECT_EQ(s.data_texture->texture.label(), c.labels.texture);
    } else {
      EXPECT_FALSE(s.data_texture);
      EXPECT_EQ(s.buffer->label(), c.labels.buffer);
      EXPECT_EQ(s.buffer->size(), 256u * 32);
    }
  }
  TransformStorage sdf = make(false, 256, kSdfTransformLabels);
  TransformStorage vector = make(false, 256, kVectorTransformLabels);
  // 300 records exceed the initial 256, so both buffers are created anew during the upload. The
  // checks below therefore cover the labels given on growth, not those from creation.
  fill(sdf, 300);
  fill(vector, 300);
  ASSERT_TRUE(upload_sdf_transforms(sdf, device, queue));
  ASSERT_TRUE(upload_vector_transforms(vector, device, queue));
  EXPECT_EQ(sdf.buffer->label(), "sdf-transform-buffer");
  EXPECT_EQ(vector.buffer->label(), "vector-text-transform-buffer");
  EXPECT_FALSE(*sdf.buffer == *vector.buffer);
}

}  // namespace
}  // namespace tarvel::plugin_text_element
