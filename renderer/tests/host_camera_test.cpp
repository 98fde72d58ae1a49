/*
 * Checks how the renderer's camera picks zoom levels, converts points, fills its GPU uniform,
 * uploads it and frames bounds. The maths tests call free functions on plain camera values. The
 * upload tests run on a headless device, pass one CameraUpload through a series of calls so that
 * each result depends on the calls before it, then read the buffer back. The last test builds a
 * whole canvas host and reads the zoom target and viewport size stored in it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "headless_device.hpp"
#include "host_fixture.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/utils/log.hpp"
#include "host/internals.hpp"

namespace tarvel::renderer {
namespace {

TEST(Camera, NextZoomLevelTable) {
  struct Case {
    float zoom;
    int direction;
    float expected;
  };
  // The ends hold (4 up stays 4, 0.02 down stays 0.02), and a zoom beyond them steps back to the
  // nearest end. 1.0005 counts as 1, so a step up gives 1.25 and not 1 again. Direction 0 steps
  // up: 0.33 gives 0.5.
  const Case cases[] = {{1.0f, 1, 1.25f},  {1.0005f, 1, 1.25f}, {4.0f, 1, 4.0f},   {0.02f, -1, 0.02f},
                        {0.3f, -1, 0.2f},  {1.0f, -1, 0.75f},   {0.01f, 1, 0.02f}, {5.0f, -1, 4.0f},
                        {0.33f, 0, 0.5f}};
  for (const auto& c : cases) EXPECT_EQ(next_zoom_level(c.zoom, c.direction), c.expected) << c.zoom << " " << c.direction;
}

TEST(Camera, ScreenAndWorldPointsConvertBothWays) {
  const core::Camera cameras[] = {{800, 600, 0, 0, 1}, {1280, 720, 150, -40, 2.5f}, {300, 200, -7, 9, 0.02f}};
  for (const auto& cam : cameras) {
    const auto [cx, cy] = screen_to_world(cam, cam.viewport_width / 2, cam.viewport_height / 2);
    EXPECT_FLOAT_EQ(cx, cam.x);
    EXPECT_FLOAT_EQ(cy, cam.y);
    const auto [sx, sy] = world_to_screen(cam, 12.5f, -3.0f);
    const auto [wx, wy] = screen_to_world(cam, sx, sy);
    // The tolerance is set by the 0.02 zoom: floats near screen x 150 lie about 1.5e-5 apart, and
    // dividing by 0.02 turns that into almost 8e-4 world units.
    EXPECT_NEAR(wx, 12.5f, 1e-3f);
    EXPECT_NEAR(wy, -3.0f, 1e-3f);
  }
}

TEST(Camera, UniformMapsWorldPointsToClipSpace) {
  const core::Camera cam{800, 600, 100, 50, 2};
  const CameraUniform u = camera_uniform_from_camera(cam);
  // Column-major product for a point with z 0 and w 1, so z is just m[14]. There is no divide by
  // w, which is enough for a transform without perspective.
  auto clip = [&](const std::array<float, 16>& m, float x, float y) {
    return std::array<float, 3>{m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13], m[14]};
  };
  const auto p = clip(u.view_proj, 300, 200);
  // The point is 200 × 2 = 400 px right of the centre, half of 800, so x is 1. It is 150 × 2 = 300
  // px below, half of 600, so y is -1: world y grows downwards, clip y upwards.
  EXPECT_NEAR(p[0], (300 - 100) * 2 * 2 / 800.0f, 1e-5f);
  EXPECT_NEAR(p[1], -(200 - 50) * 2 * 2 / 600.0f, 1e-5f);
  EXPECT_NEAR(p[2], 0.5f, 1e-6f);
  const auto back = clip(u.inv_view_proj, p[0], p[1]);
  EXPECT_NEAR(back[0], 300, 1e-3f);
  EXPECT_NEAR(back[1], 200, 1e-3f);
  EXPECT_EQ(u.zoom, 2.0f);
  EXPECT_EQ(u.viewport_size, (std::array<float, 2>{800, 600}));
}

class CameraUploadTest : public testing::HeadlessTest {};

// The uniform is written only when one of the five camera values changed.
TEST_F(CameraUploadTest, WritesOnlyWhenTheCameraChanged) {
  auto buffer = device.create_buffer(gpu::BufferDescriptor{"shared_camera_buffer", sizeof(CameraUniform),
                                                           gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst |
                                                               gpu::BufferUsage::CopySrc});
  ASSERT_TRUE(buffer) << buffer.error().to_string();
  CameraUpload upload;
  core::Camera cam{800, 600, 0, 0, 1};
  // A fresh CameraUpload has nothing remembered, so the first call must write.
  EXPECT_TRUE(upload_camera(upload, queue, *buffer, cam));
  EXPECT_FALSE(upload_camera(upload, queue, *buffer, cam));
  cam.viewport_width = 801;
  EXPECT_TRUE(upload_camera(upload, queue, *buffer, cam));
  cam.zoom = 1.5f;
  EXPECT_TRUE(upload_camera(upload, queue, *buffer, cam));
  EXPECT_FALSE(upload_camera(upload, queue, *buffer, cam));
  const std::uint64_t h = camera_hash(cam);
  cam.x = -0.0f;
  EXPECT_NE(camera_hash(cam), h) << "bit patterns are hashed, so -0 is a change";
  cam.x = 0.0f;
  // The last upload was skipped, so these bytes come from the zoom change before it, which also
  // carried the width of 801.
  auto bytes = queue.read_buffer(*buffer, 0, sizeof(CameraUniform));
  ASSERT_TRUE(bytes);
  CameraUniform read;
  std::memcpy(&read, bytes->data(), sizeof read);
  EXPECT_EQ(read.zoom, 1.5f);
  EXPECT_EQ(read.viewport_size[0], 801.0f);
}

// A write that failed is not remembered: the same camera is written again by
// the next upload, and a run of failures is logged once.
TEST_F(CameraUploadTest, AFailedWriteIsTriedAgainAndLoggedOnce) {
  const auto usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst | gpu::BufferUsage::CopySrc;
  // CameraUniform holds two 16-float matrices, so 16 bytes cannot take it and the write fails.
  auto too_small = device.create_buffer(gpu::BufferDescriptor{"too_small", 16, usage});
  auto buffer = device.create_buffer(gpu::BufferDescriptor{"shared_camera_buffer", sizeof(CameraUniform), usage});
  ASSERT_TRUE(too_small && buffer);
  std::vector<std::string> errors;
  // The sink refers to the local errors, so it must be put back before the test returns. Use
  // EXPECT and not ASSERT until then, since a failed ASSERT returns at once.
  auto previous = utils::set_log_sink([&](utils::LogLevel level, std::string_view, std::string_view message) {
    if (level == utils::LogLevel::Error) errors.emplace_back(message);
  });
  CameraUpload upload;
  const core::Camera cam{800, 600, 10, 20, 2};
  // False means either unchanged or failed; the successful write to the good buffer below shows
  // that this camera was not remembered.
  EXPECT_FALSE(upload_camera(upload, queue, *too_small, cam));
  EXPECT_FALSE(upload_camera(upload, queue, *too_small, cam));
  EXPECT_TRUE(upload_camera(upload, queue, *buffer, cam));
  EXPECT_FALSE(upload_camera(upload, queue, *buffer, cam));
  // Needs another camera, as the one just written would be skipped before reaching the small
  // buffer. The success in between ended the first run of failures, so this one logs the second
  // line.
  EXPECT_FALSE(upload_camera(upload, queue, *too_small, core::Camera{800, 600, 0, 0, 1}));
  utils::set_log_sink(previous);
  ASSERT_EQ(errors.size(), 2u) << "one line per run of failures";
  EXPECT_NE(errors[0].find("too_small"), std::string::npos) << errors[0];
  auto bytes = queue.read_buffer(*buffer, 0, sizeof(CameraUniform));
  ASSERT_TRUE(bytes);
  CameraUniform read;
  std::memcpy(&read, bytes->data(), sizeof read);
  EXPECT_EQ(read.position, (std::array<float, 2>{10, 20}));
  EXPECT_EQ(read.zoom, 2.0f);
}

TEST(Camera, ZoomToBoundsAndGroupBounds) {
  testing::HostParts parts;
  auto owned_host = create_canvas_host(testing::default_set_with_box(parts));
  CanvasHost& host = *owned_host;
  resize_viewport(host, 820, 820, 1, 820, 820);
  // Width decides, being the tighter fit: 820 × 0.82 / 100 = 6.724, over the limit of 4. The 8200
  // wide box below gives 672.4 / 8200 = 0.082.
  zoom_to_bounds(host, core::Rect{0, 0, 100, 50});
  EXPECT_EQ(host.camera_controller.to_zoom, 4.0f) << "6.724 clamped";
  EXPECT_EQ(host.camera_controller.to_x, 50.0f);
  zoom_to_bounds(host, core::Rect{0, 0, 8200, 1000});
  EXPECT_FLOAT_EQ(host.camera_controller.to_zoom, 0.082f);
  zoom_to_bounds(host, core::Rect{5, 5, 5, 5});
  EXPECT_EQ(host.camera_controller.to_zoom, 4.0f) << "an empty box zooms to 4";

  // A group turned by 90 degrees with one 10 x 20 member centred on its position.
  const Entity group = host.world.spawn_empty_entity();
  (void)host.world.insert(group, core::Group{});
  (void)host.world.insert(group, core::Transform{50, 50, 1, 1, 1.5707964f});
  // The box spans 45..55 by 40..60, or ±5 by ±10 around the group. Undoing the quarter turn swaps
  // the axes, giving ±10 by ±5 in the group's own space.
  const Entity member = testing::spawn_box(host.world, core::Transform{45, 40}, core::BoundingBox{0, 0, 10, 20});
  (void)host.world.insert(group, core::GroupMembers{{member}});
  const auto local = group_local_bounds(host, group);
  ASSERT_TRUE(local);
  EXPECT_NEAR(local->min_x, -10, 1e-4f);
  EXPECT_NEAR(local->min_y, -5, 1e-4f);
  EXPECT_NEAR(local->max_x, 10, 1e-4f);
  EXPECT_NEAR(local->max_y, 5, 1e-4f);
  // The member has no Group component, so there are no bounds to return.
  EXPECT_FALSE(group_local_bounds(host, member));

  // A zero size is raised to 1 × 1 physical pixels, while the scale factor is still taken over.
  resize_viewport(host, 0, 0, 2, 0, 0);
  EXPECT_EQ(internals(host).physical_width, 1u);
  EXPECT_EQ(internals(host).physical_height, 1u);
  EXPECT_EQ(internals(host).scale_factor, 2.0f);
}

}  // namespace
}  // namespace tarvel::renderer
