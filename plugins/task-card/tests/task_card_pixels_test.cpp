// Task cards on the canvas host with every plugin of the program, drawn on Mesa's software GL:
// a card placed as the tool places it (selected, its title opened) and a copy pasted beside it
// with the "transform" a move leaves both show the accent strip down their left side and their
// white panel.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include "tarvel/utils/json.hpp"

#include "empty_board.hpp"
#include "headless_device.hpp"
#include "roboto_fonts.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/plugins/task-card/components.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/tool_response.hpp"

namespace tarvel::plugin_task_card {
namespace {

using nlohmann::json;

// Draws task cards through the whole canvas host and judges them by single pixels read back from
// the board texture. `SetUp` prepares the device, an empty board, the fonts and the texture; a
// test then applies a tool response, lets `frames` draw several times and samples the image with
// `at`. The PNG files are written for a person to look at, and the checks do not read them.
constexpr std::uint32_t kWidth = 480;
constexpr std::uint32_t kHeight = 240;

class TaskCardPixels : public renderer::testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    // A fatal failure in the base only returns from that function, so without this check the rest
    // would go on with an unfinished setup.
    if (HasFatalFailure()) return;
    host->now_ms = [this] { return now; };
    renderer::testing::set_up_empty_board(*host, instance, adapter, device, queue, kWidth, kHeight);
    auto fonts = plugin_text_element::make_font_store();
    *fonts->borrow_mut() = plugin_text::testing::roboto_store();
    host->world.resources().insert(fonts);
    // `CopySrc` is needed to copy the drawn pixels back, and `RenderAttachment` to draw into the
    // texture at all.
    texture = *device.create_texture({.label = "board_texture",
                                      .size = {kWidth, kHeight, 1},
                                      .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                      .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding |
                                               gpu::TextureUsage::CopySrc});
  }

  // Moves the host's clock by 16 ms before each frame, so time passes the same way on every run.
  std::vector<std::uint8_t> frames(int n) {
    for (int i = 0; i < n; ++i) {
      now += 16;
      (void)renderer::host_frame_update(*host, texture.create_view(), kWidth, kHeight);
    }
    return read(texture);
  }
  static std::array<int, 3> at(const std::vector<std::uint8_t>& image, int x, int y) {
    // Rows are packed, four bytes to a pixel: (22, 110) starts at byte (110 × 480 + 22) × 4 =
    // 211288. The coordinates must lie inside the image, as nothing here checks them.
    const std::size_t i = (std::size_t(y) * kWidth + std::size_t(x)) * 4;
    return {image[i], image[i + 1], image[i + 2]};
  }
  void write_png(const std::vector<std::uint8_t>& image, const std::string& name) {
    const std::string path = std::string(TARVEL_TEST_OUTPUT_DIR) + "/" + name + ".png";
    EXPECT_NE(stbi_write_png(path.c_str(), int(kWidth), int(kHeight), 4, image.data(), int(kWidth * 4)), 0) << path;
  }

  std::unique_ptr<renderer::CanvasHost> host = renderer::create_canvas_host(composition::default_plugin_set());
  gpu::Texture texture;
  double now = 1'000'000.0;
};

// The board texture is sRGB and read back raw: #4C6FFF reads as (148, 176, 255).
constexpr std::array<int, 3> kCardAccent{148, 176, 255};
constexpr std::array<int, 3> kPanelWhite{255, 255, 255};

// Allows each channel to be off by up to 7, which leaves room for rounding; a difference of 8
// already fails.
bool near(std::array<int, 3> a, std::array<int, 3> b) {
  return std::abs(a[0] - b[0]) < 8 && std::abs(a[1] - b[1]) < 8 && std::abs(a[2] - b[2]) < 8;
}

TEST_F(TaskCardPixels, ACardAndItsPastedCopyShowTheirPanels) {
  const json card{{"type", "task-card"}, {"title", "Report for the quarter"}, {"x", -120}, {"y", 0}, {"width", 200}, {"height", 100}, {"titleFontSize", 20},
                  {"status", "s"}, {"statusLabel", "Готово"}, {"zIndex", 1}};
  {
    core::ToolResponse placed;
    core::PasteSpawn spawn;
    spawn.components.emplace_back(card);
    spawn.select = spawn.edit = true;
    placed.paste_entities.push_back(std::move(spawn));
    renderer::host_apply_tool_response(*host, std::move(placed));
  }
  auto image = frames(3);
  write_png(image, "task_card_drawn");
  // x = 240 − 120 − 100 + 2: the accent strip (0.2 t = 4); the middle: the white panel.
  EXPECT_TRUE(near(at(image, 22, 110), kCardAccent));
  // World (0, 0) is drawn at pixel (240, 120), so the card covers x 20 to 220 and y 70 to 170,
  // with its middle column at 120.
  EXPECT_TRUE(near(at(image, 120, 100), kPanelWhite));

  core::ToolResponse paste;
  core::PasteSpawn copy;
  json moved = card;
  moved["x"] = 120;
  // The transform repeats the card's own position, so both components agree on where the copy
  // belongs.
  copy.components.emplace_back(json{{"type", "transform"}, {"position", {120, 0}}, {"rotation", 0}, {"scale", {1, 1}}});
  copy.components.emplace_back(moved);
  copy.select = true;
  paste.paste_entities.push_back(std::move(copy));
  renderer::host_apply_tool_response(*host, std::move(paste));
  image = frames(3);
  write_png(image, "task_card_pasted");
  // The strip is at 240 + 120 − 100 + 2 = 262 and the middle at 360. The copy begins at 260, clear
  // of the first card's right edge at 220.
  EXPECT_TRUE(near(at(image, 262, 110), kCardAccent));
  EXPECT_TRUE(near(at(image, 360, 100), kPanelWhite)) << at(image, 360, 100)[0];
}

}  // namespace
}  // namespace tarvel::plugin_task_card
