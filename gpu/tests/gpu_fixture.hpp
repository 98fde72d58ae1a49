/*
 * Gives a test its own headless device and brings rendered textures back as bytes to compare.
 * SetUp() fills device and queue, which the GpuTest helpers then use to create resources, submit
 * work and read results. A helper that meets an error marks the running test as failed. The free
 * functions and constants need no fixture, so tests that make their own devices can use them as
 * well.
 */
#pragma once
// A headless device per test and small helpers for pixel checks.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "tarvel/gpu/device.hpp"

namespace tarvel::gpu::testing {

// The span points into the vector and copies nothing. A temporary vector is fine as an argument
// within one call, but a stored span needs a vector that outlives it.
template <typename T>
std::span<const std::byte> bytes_of(const std::vector<T>& values) {
  return std::as_bytes(std::span(values));
}

struct Rgba8 {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba8&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Rgba8& c) {
  // Without the casts, the stream would print the 8-bit channels as characters.
  return out << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

// Channels within `tolerance` steps: GL rounds sRGB encoding either way at .5.
inline ::testing::AssertionResult near(const Rgba8& actual, const Rgba8& expected, int tolerance = 1) {
  // The arguments arrive as int, so the differences may be negative. With tolerance 1, 127 matches
  // 128 and 126 does not.
  auto off = [&](int a, int b) { return a - b > tolerance || b - a > tolerance; };
  if (off(actual.r, expected.r) || off(actual.g, expected.g) || off(actual.b, expected.b) ||
      off(actual.a, expected.a)) {
    return ::testing::AssertionFailure() << actual << " is not within " << tolerance << " of " << expected;
  }
  return ::testing::AssertionSuccess();
}

inline Rgba8 pixel_at(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  // Rows follow each other without padding, 4 bytes per pixel: at width 2, pixel (1, 1) starts at
  // byte (1 * 2 + 1) * 4 = 12. x must stay below width, or the index lands in a later row.
  const std::size_t i = (std::size_t{y} * width + x) * 4;
  return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
}

class GpuTest : public ::testing::Test {
protected:
  // A fatal failure here makes GoogleTest skip the test body, so tests can use device and queue
  // without checking them.
  void SetUp() override {
    auto instance = Instance::create_headless();
    ASSERT_TRUE(instance.has_value()) << instance.error().to_string();
    auto devices = instance->request_adapter().request_device("test_device");
    ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
    device = devices->device;
    queue = devices->queue;
  }

  // With more usages than RenderAttachment, this texture never comes from the pool.
  Texture target(std::uint32_t width, std::uint32_t height, TextureFormat format = TextureFormat::Rgba8Unorm,
                 const std::string& label = "test_target") {
    auto texture = device.create_texture(TextureDescriptor{
        label, {width, height, 1}, 1, 1, format,
        TextureUsage::RenderAttachment | TextureUsage::TextureBinding | TextureUsage::CopyDst, {}});
    EXPECT_TRUE(texture.has_value()) << texture.error().to_string();
    return *texture;
  }

  // RenderAttachment alone and one level make this texture poolable. Calls with the same size have
  // equal descriptors, so a later one may get released storage back with its old contents; clear
  // it before relying on them.
  Texture depth_stencil(std::uint32_t width, std::uint32_t height) {
    auto texture = device.create_texture(TextureDescriptor{"test_depth", {width, height, 1}, 1, 1,
                                                           TextureFormat::Depth24PlusStencil8,
                                                           TextureUsage::RenderAttachment, {}});
    EXPECT_TRUE(texture.has_value()) << texture.error().to_string();
    return *texture;
  }

  ShaderModule module(const std::string& source, const std::string& label = "test_shader") {
    auto result = device.create_shader_module(ShaderModuleDescriptor{label, source});
    EXPECT_TRUE(result.has_value()) << result.error().to_string();
    // EXPECT_TRUE does not stop the test, so a failure continues with an empty module instead of
    // reading a missing value.
    return result.value_or(ShaderModule{});
  }

  Buffer buffer(BufferUsage usage, std::span<const std::byte> contents, const std::string& label = "test_buffer") {
    auto result = device.create_buffer_init(label, usage, contents);
    EXPECT_TRUE(result.has_value()) << result.error().to_string();
    return result.value_or(Buffer{});
  }

  std::vector<std::uint8_t> read(const Texture& texture) {
    auto bytes = queue.read_texture(texture);
    EXPECT_TRUE(bytes.has_value()) << bytes.error().to_string();
    return bytes.value_or(std::vector<std::uint8_t>{});
  }

  static Rgba8 pixel(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    return pixel_at(bytes, width, x, y);
  }

  // texel is the size of a pixel in bytes, and component counts 32-bit values inside it: with
  // texel 16, component 2 of pixel (1, 0) is at byte 16 + 8 = 24. memcpy reads it without needing
  // alignment.
  static std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::uint32_t width, std::uint32_t x,
                              std::uint32_t y, std::uint32_t texel = 4, std::uint32_t component = 0) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + (std::size_t{y} * width + x) * texel + component * 4, 4);
    return value;
  }

  // For work that must succeed; tests that expect a refusal call queue.submit() themselves and
  // inspect the result.
  void submit(CommandEncoder& encoder) {
    auto result = queue.submit(encoder.finish());
    EXPECT_TRUE(result.has_value()) << result.error().to_string();
  }

  Device device;
  Queue queue;
};

// A clip-space quad (two triangles) from (x0, y0) to (x1, y1), y up.
inline std::vector<float> quad(float x0, float y0, float x1, float y1) {
  // Six vertices of two floats, to be drawn with draw(6). Both triangles run counter-clockwise
  // when x0 < x1 and y0 < y1; swapping one pair of bounds reverses them.
  return {x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1};
}

// The stride of 8 bytes is the two floats of one quad() vertex.
inline const VertexBufferLayout kPositionLayout{8, VertexStepMode::Vertex, {{VertexFormat::Float32x2, 0, 0}}};

// Position at location 0; a uniform colour at (0, 0); outputs it unchanged.
inline const char* kFlatColorShader = R"(
layout(std140, binding = BINDING(0, 0)) uniform Params { vec4 color; } params;
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
void vs_main() { gl_Position = vec4(position, 0.0, 1.0); }
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = params.color; }
#endif
)";

} // namespace tarvel::gpu::testing
