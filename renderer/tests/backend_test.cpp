/*
 * Checks how GpuBackend handles its target, depth texture and surface frames on a headless device.
 * The fixture builds either an offscreen target or one whose surface wraps a FakeWindow, which
 * tests steer through next_status and inspect through presented and last. begin_frame answers in
 * two layers: the outer one carries an error, and the inner one is empty when the backend has no
 * target, so tests look at both before using a frame.
 */
#include <array>

#include "headless_device.hpp"
#include "tarvel/render_api/backend.hpp"

namespace tarvel::renderer::testing {
namespace {

// Stands in for a window: reports a status and counts presented frames.
class FakeWindow final : public gpu::SurfaceBackend {
public:
  gpu::SurfaceStatus status() override { return next_status; }
  void present(const gpu::Queue&, const gpu::Texture& frame) override {
    ++presented;
    // Kept so that a test can read the pixels after the frame has been presented.
    last = frame;
  }
  // Good by default, so frames can be taken at once; a test sets another status to make the next
  // acquisition fail.
  gpu::SurfaceStatus next_status{gpu::SurfaceStatus::Good};
  int presented{0};
  gpu::Texture last;
};

class BackendTest : public HeadlessTest {
protected:
  // The 1280 by 720 size and sRGB format that tests expect without setting them come from this
  // target.
  RenderTarget offscreen() { return board_offscreen_target(instance, adapter, device, queue); }

  RenderTarget windowed(std::shared_ptr<FakeWindow> window, std::uint32_t width, std::uint32_t height) {
    RenderTarget target = offscreen();
    // Rgba8Unorm stores channel values without sRGB encoding, so bytes read back can be compared
    // with the clear colour directly.
    target.config.format = gpu::TextureFormat::Rgba8Unorm;
    target.config.width = width;
    target.config.height = height;
    target.surface = gpu::Surface(std::move(window));
    // The surface gets the same config the target holds, so both start at one size. EXPECT is used
    // because ASSERT needs a function returning void.
    EXPECT_TRUE(target.surface->configure(device, target.config).has_value());
    return target;
  }
};

TEST_F(BackendTest, StartsWithoutTargetAndDoesNothingWithoutOne) {
  GpuBackend backend;
  EXPECT_EQ(backend.kind(), 0);
  EXPECT_EQ(backend.target(), nullptr);
  EXPECT_EQ(backend.target_mut(), nullptr);
  EXPECT_FALSE(backend.depth().has_value());
  const auto& clear = backend.clear_color();
  EXPECT_EQ((std::array{clear.r, clear.g, clear.b, clear.a}), (std::array{1.0, 1.0, 1.0, 1.0}));
  // Having no target is not an error: the call succeeds and holds no frame.
  auto frame = backend.begin_frame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_FALSE(frame->has_value());
  // With no target there is nothing to size, so resize must not create a depth texture.
  backend.resize(100, 100);
  EXPECT_FALSE(backend.depth().has_value());
}

TEST_F(BackendTest, SetTargetTakesItsKindAndSizesTheDepthTexture) {
  GpuBackend backend;
  RenderTarget target = offscreen();
  // Set before the move, because the backend takes its kind from the target it is given.
  target.backend_kind = kBackendWebGl2;
  backend.set_target(std::move(target));
  EXPECT_EQ(backend.kind(), kBackendWebGl2);
  EXPECT_STREQ(backend_kind_name(backend.kind()), "WebGL2");
  ASSERT_NE(backend.target(), nullptr);
  EXPECT_EQ(backend.target()->config.format, gpu::TextureFormat::Rgba8UnormSrgb);
  // The depth texture exists as soon as the target is set, before any frame is begun.
  ASSERT_TRUE(backend.depth().has_value());
  const auto& depth = *backend.depth();
  EXPECT_EQ(depth.width, 1280u);
  EXPECT_EQ(depth.height, 720u);
  EXPECT_EQ(depth.texture.label(), "depth_stencil_texture");
  EXPECT_EQ(depth.texture.format(), gpu::TextureFormat::Depth24PlusStencil8);
  EXPECT_EQ(depth.texture.usage(), gpu::TextureUsage::RenderAttachment);
  EXPECT_EQ(depth.texture.size(), (gpu::Extent3d{1280, 720, 1}));
}

// One zero side rejects the whole size: 0 by 500 keeps 1280 by 720 instead of taking the 500. The
// depth texture is replaced even then.
TEST_F(BackendTest, ResizeIgnoresZeroSidesButRemakesTheDepthTexture) {
  struct Case {
    std::uint32_t width, height;
    std::uint32_t expected_width, expected_height;
  };
  for (const Case c : {Case{0, 500, 1280, 720}, Case{640, 0, 1280, 720}, Case{800, 600, 800, 600}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    // A new backend for each case, so every resize starts from 1280 by 720.
    GpuBackend backend;
    backend.set_target(offscreen());
    // Holding the old texture lets the test tell a remade one from the same one, which size alone
    // cannot show when the resize was ignored.
    const gpu::Texture before = backend.depth()->texture;
    backend.resize(c.width, c.height);
    EXPECT_EQ(backend.target()->config.width, c.expected_width);
    EXPECT_EQ(backend.target()->config.height, c.expected_height);
    ASSERT_TRUE(backend.depth().has_value());
    EXPECT_FALSE(backend.depth()->texture == before);
    EXPECT_EQ(backend.depth()->width, c.expected_width);
    EXPECT_EQ(backend.depth()->height, c.expected_height);
  }
}

TEST_F(BackendTest, OffscreenTargetHasNoSurfaceFrames) {
  GpuBackend backend;
  backend.set_target(offscreen());
  auto frame = backend.begin_frame();
  // Unlike a backend without a target, one whose target lacks a surface reports an error.
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error(), "headless context has no surface");
}

TEST_F(BackendTest, SurfaceFrameClearsToTheClearColourAndPresents) {
  auto window = std::make_shared<FakeWindow>();
  GpuBackend backend;
  backend.set_target(windowed(window, 16, 8));
  backend.set_clear_color(0.2, 0.4, 0.6, 1.0);
  auto frame = backend.begin_frame();
  ASSERT_TRUE(frame.has_value()) << frame.error();
  ASSERT_TRUE(frame->has_value());
  EXPECT_EQ((*frame)->frame.width, 16u);
  EXPECT_EQ((*frame)->frame.height, 8u);
  EXPECT_EQ((*frame)->frame.draw_counter, 0u);
  EXPECT_TRUE((*frame)->frame.depth_view.has_value());
  EXPECT_FALSE((*frame)->frame.resolve_view.has_value());
  // Nothing is drawn before presenting, so the pixels read below come from the clear alone.
  EXPECT_TRUE(backend.present_frame(std::move(**frame)).has_value());
  ASSERT_EQ(window->presented, 1);
  const auto bytes = read(window->last);
  // Each channel is the clear value times 255: 0.2 gives 51, 0.4 gives 102, 0.6 gives 153 and 1.0
  // gives 255.
  EXPECT_EQ((std::array{bytes[0], bytes[1], bytes[2], bytes[3]}), (std::array<std::uint8_t, 4>{51, 102, 153, 255}));
}

TEST_F(BackendTest, SurfaceFramesReuseTheDepthTextureWhileTheSizeHolds) {
  auto window = std::make_shared<FakeWindow>();
  GpuBackend backend;
  backend.set_target(windowed(window, 32, 32));
  // Runs one full frame, acquire and present, and returns the depth texture the backend holds
  // afterwards.
  auto depth_of_next_frame = [&] {
    auto frame = backend.begin_frame();
    EXPECT_TRUE(frame.has_value() && frame->has_value());
    EXPECT_TRUE(backend.present_frame(std::move(**frame)).has_value());
    return backend.depth()->texture;
  };
  const gpu::Texture first = depth_of_next_frame();
  EXPECT_TRUE(depth_of_next_frame() == first);
  // The surface changes size behind the backend's back (a window resize).
  RenderTarget& target = *backend.target_mut();
  // Only a copy of the config is changed and given to the surface, so the target's own config
  // still says 32. The new depth width of 48 can then come only from the surface.
  auto config = target.config;
  config.width = 48;
  ASSERT_TRUE(target.surface->configure(device, config).has_value());
  const gpu::Texture resized = depth_of_next_frame();
  EXPECT_FALSE(resized == first);
  EXPECT_EQ(resized.width(), 48u);
}

TEST_F(BackendTest, FailedAcquisitionReportsTheStatusAndMakesNothing) {
  auto window = std::make_shared<FakeWindow>();
  GpuBackend backend;
  backend.set_target(windowed(window, 8, 8));
  // Taken before the failures, to show below that they leave the depth texture in place.
  const gpu::Texture depth = backend.depth()->texture;
  for (auto status : {gpu::SurfaceStatus::Outdated, gpu::SurfaceStatus::Lost, gpu::SurfaceStatus::Timeout}) {
    window->next_status = status;
    auto frame = backend.begin_frame();
    ASSERT_FALSE(frame.has_value());
    // The error text is the name of the status, so a caller can tell the causes apart.
    EXPECT_EQ(frame.error(), gpu::surface_status_name(status));
  }
  EXPECT_TRUE(backend.depth()->texture == depth);
  EXPECT_EQ(window->presented, 0);
}

TEST_F(BackendTest, AsAnyYieldsTheConcreteBackend) {
  GpuBackend backend;
  RenderBackend& interface = backend;
  std::any any = interface.as_any();
  // The any holds a pointer to the backend, not a copy, so the cast yields a pointer to that
  // pointer. Given the address of the any, any_cast returns null on a type mismatch instead of
  // throwing, which the next check relies on.
  auto* concrete = std::any_cast<GpuBackend*>(&any);
  ASSERT_NE(concrete, nullptr);
  EXPECT_EQ(*concrete, &backend);
}

} // namespace
} // namespace tarvel::renderer::testing
