// A button's hover look through the real host on the headless device: the
// pointer moves onto it with the view still, and the next frame shows its
// hover colour; moving off shows its own colour again.

#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include "tarvel/utils/json.hpp"

#include "headless_device.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/tools/select_tool.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;

// The hover test relies on the button covering the middle pixel, (80, 60), and leaving the corner
// at (5, 5) free.
constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 120;

// Holds a host with a one-button board that draws into an offscreen texture the test reads back.
// The host and the select tool share the hand-driven clock now, so timing depends on frame() and
// hover_at() and not on how fast the machine runs.
class HostHover : public testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the code below would go on to use a device that was never made.
    if (HasFatalFailure()) return;
    host.now_ms = [this] { return now; };
    // The throttle clock belongs to the concrete tool, hence the cast; it gives null if the tool
    // under this name is missing or of another type.
    auto* select = dynamic_cast<tools::SelectTool*>(host.tool_manager.tool("select"));
    ASSERT_NE(select, nullptr);
    select->now_ms = [this] { return now; };  // its hover throttle too
    auto backend = std::make_unique<GpuBackend>();
    RenderTarget target = board_offscreen_target(instance, adapter, device, queue);
    target.config.width = kWidth;
    target.config.height = kHeight;
    backend->set_target(target);
    BoardLoad board;
    board.entities = json{{"4294967297",
                           {{"button", {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 40}, {"color", "#2040C0"},
                                        {"hoverColor", "#E03020"}}}}}};
    board.saved_view = BoardLoad::View{0, 0, 1};
    ASSERT_EQ(host_set_up(host, board, std::move(backend)), 1u);
    resize_viewport(host, kWidth, kHeight, 1.0f, kWidth, kHeight);
    colour = *device.create_texture({.label = "board_texture",
                                     .size = {kWidth, kHeight, 1},
                                     .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                     .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding});
  }

  // Moves the clock 16 ms before drawing, so successive frames never share a time.
  void frame() {
    now += 16;
    (void)host_frame_update(host, colour.create_view(), kWidth, kHeight);
  }
  // A hover move (no button held), past the hover throttle.
  void hover_at(float x, float y) {
    now += 100;
    PointerInput p;
    p.phase = kPhaseMove;
    p.x = x;
    p.y = y;
    p.button = 0xFFFF;
    p.buttons = 0;
    host_handle_input(host, p);
  }
  // Reads the whole texture into image and picks the middle pixel, four bytes each: (60 * 160 +
  // 80) * 4 = 38720.
  std::array<std::uint8_t, 4> centre() {
    image = read(colour);
    const std::size_t at = (std::size_t{kHeight / 2} * kWidth + kWidth / 2) * 4;
    return {image[at], image[at + 1], image[at + 2], image[at + 3]};
  }
  // Saves what the last centre() call read, not the current texture, so call centre() first. Rows
  // are tightly packed at 640 bytes.
  void write_png(const std::string& name) {
    const std::string path = std::string(TARVEL_RENDERER_TEST_OUTPUT_DIR) + "/" + name + ".png";
    EXPECT_NE(stbi_write_png(path.c_str(), int(kWidth), int(kHeight), 4, image.data(), int(kWidth * 4)), 0) << path;
  }
  // #E03020 and #2040C0 as the sRGB texture reads back: well apart on red against blue.
  static bool hover_red(const std::array<std::uint8_t, 4>& c) { return c[0] - c[2] > 80; }
  // The bytes are promoted to int before subtracting, so the wrong colour goes negative instead of
  // wrapping: #2040C0 gives 192 - 32 = 160, #E03020 gives 32 - 224 = -192.
  static bool own_blue(const std::array<std::uint8_t, 4>& c) { return c[2] - c[0] > 80; }

  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(composition::default_plugin_set());
  CanvasHost& host = *owned_host;
  gpu::Texture colour;
  std::vector<std::uint8_t> image;
  double now = 1'000'000.0;
};

TEST_F(HostHover, PointerOntoAButtonShowsItsHoverColourInTheNextFrame) {
  hover_at(5, 5);  // on the empty board, off the button
  for (int i = 0; i < 4; ++i) frame();
  const auto own = centre();
  write_png("host_button_own");
  ASSERT_TRUE(own_blue(own)) << int(own[0]) << "," << int(own[1]) << "," << int(own[2]);
  // A copy, not a pointer, so that later changes to the resource would show in the comparison
  // below.
  const core::CameraView view = *host.world.resources().get<core::CameraView>();

  hover_at(kWidth / 2.0f, kHeight / 2.0f);
  // The target is set while the input is handled, before any frame is drawn; generation 0 would
  // mean that nothing is under the pointer.
  const Entity button = host.world.resources().get<core::PointerTargetState>()->target;
  ASSERT_NE(button.generation(), 0u) << "the select tool's hover names the button";
  frame();
  const auto hovered = centre();
  write_png("host_button_hovered");
  EXPECT_TRUE(hover_red(hovered)) << int(hovered[0]) << "," << int(hovered[1]) << "," << int(hovered[2]);
  const core::CameraView* still = host.world.resources().get<core::CameraView>();
  ASSERT_NE(still, nullptr);
  // An unchanged view rules out camera movement as the reason for the new picture: the hover alone
  // has to cause the redraw.
  EXPECT_EQ(still->x, view.x);
  EXPECT_EQ(still->y, view.y);
  EXPECT_EQ(still->zoom, view.zoom);

  frame();  // a still frame keeps it
  EXPECT_TRUE(hover_red(centre()));

  // Back to the empty corner; a single frame must be enough to drop the hover colour.
  hover_at(5, 5);
  frame();
  const auto left = centre();
  write_png("host_button_left");
  EXPECT_TRUE(own_blue(left)) << int(left[0]) << "," << int(left[1]) << "," << int(left[2]);
}

}  // namespace
}  // namespace tarvel::renderer
