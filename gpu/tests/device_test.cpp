// Device creation, limits and several devices in one process.

#include "gpu_fixture.hpp"

namespace tarvel::gpu::testing {
namespace {

TEST(Device, HeadlessDeviceReportsGlLimits) {
  auto instance = Instance::create_headless();
  ASSERT_TRUE(instance.has_value()) << instance.error().to_string();
  auto devices = instance->request_adapter().request_device("limits_device");
  ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
  const Limits& limits = devices->device.limits();
  EXPECT_GE(limits.max_texture_dimension_2d, 8192u);
  EXPECT_GE(limits.max_storage_buffer_binding_size, 1u << 24);
  EXPECT_GE(limits.max_storage_buffers_per_vertex_stage, 4u);
  EXPECT_GE(limits.max_vertex_buffers, 8u);
  EXPECT_EQ(limits.min_uniform_buffer_offset_alignment, 256u);
  EXPECT_FALSE(devices->device.info().name.empty());
  EXPECT_EQ(devices->device.info().context, "EGL surfaceless");
}

// Each device has its own context; work on one must not land in the other's,
// whichever context the thread had current last.
TEST(Device, TwoDevicesInterleaveWithoutMixingTheirObjects) {
  struct Side {
    Device device;
    Queue queue;
    Texture texture;
  };
  auto make = [](Color clear) {
    auto instance = Instance::create_headless();
    EXPECT_TRUE(instance.has_value());
    auto devices = instance->request_adapter().request_device("interleaved_device");
    EXPECT_TRUE(devices.has_value());
    auto texture = devices->device.create_texture({.label = "interleaved_target", .size = {2, 2, 1},
                                                   .format = TextureFormat::Rgba8Unorm,
                                                   .usage = TextureUsage::RenderAttachment});
    EXPECT_TRUE(texture.has_value());
    auto encoder = devices->device.create_command_encoder("interleaved_encoder");
    encoder.begin_render_pass({.label = "interleaved_pass",
                               .color_attachments = {RenderPassColorAttachment{.view = texture->create_view(),
                                                                               .clear_value = clear}}})
        .end();
    return std::pair{Side{devices->device, devices->queue, *texture}, encoder.finish()};
  };
  auto [red, red_commands] = make({1, 0, 0, 1});
  auto [blue, blue_commands] = make({0, 0, 1, 1});
  // The blue device's context is current now; submit the red work first.
  ASSERT_TRUE(red.queue.submit(red_commands).has_value());
  ASSERT_TRUE(blue.queue.submit(blue_commands).has_value());
  auto red_bytes = red.queue.read_texture(red.texture);
  auto blue_bytes = blue.queue.read_texture(blue.texture);
  ASSERT_TRUE(red_bytes.has_value() && blue_bytes.has_value());
  EXPECT_EQ(pixel_at(*red_bytes, 2, 1, 1), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(*blue_bytes, 2, 1, 1), (Rgba8{0, 0, 255, 255}));
  // Dropping the red objects while blue is current deletes them in red's context.
  red = Side{};
  auto again = blue.queue.read_texture(blue.texture);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(pixel_at(*again, 2, 0, 0), (Rgba8{0, 0, 255, 255}));
}

} // namespace
} // namespace tarvel::gpu::testing
