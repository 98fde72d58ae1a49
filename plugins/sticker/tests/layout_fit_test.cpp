// Notes dropped into a layout container on the canvas host with every plugin of the program,
// frame by frame through the host's frame loop, drawn on Mesa's software GL: the container
// shrinks them after the frame's text pass, and their text is fitted to the new size all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "empty_board.hpp"
#include "roboto_atlases.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/layout/components.hpp"
#include "tarvel/plugins/layout/tool.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/tool_response.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::plugin_sticker {
namespace {

using nlohmann::json;
using plugin_shape_element::Geometry;
using plugin_text::TextBoxContent;

constexpr std::uint32_t kWidth = 480;
constexpr std::uint32_t kHeight = 320;

class NotesInALayout : public renderer::testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    if (HasFatalFailure()) return;
    texture = *device.create_texture({.label = "board_texture",
                                      .size = {kWidth, kHeight, 1},
                                      .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                      .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding |
                                               gpu::TextureUsage::CopySrc});
  }

  // A fresh board with every plugin of the program, its view centred on the origin at 100 %.
  void start_board() {
    host = renderer::create_canvas_host(composition::default_plugin_set());
    host->now_ms = [this] { return now; };
    renderer::testing::set_up_empty_board(*host, instance, adapter, device, queue, kWidth, kHeight);
    // The text-element plugin publishes its font store when it meets the world: Roboto goes into that one.
    for (auto& p : host->render_plugins()) p->attach_world(host->world);
    auto fonts = plugin_text::get_font_loader(host->world);
    ASSERT_TRUE(fonts);
    plugin_text_element::testing::load_generated_roboto(*(*fonts)->borrow_mut());
  }

  // The container the layout tool draws, centred on the board's origin.
  core::Entity container(float w, float h, std::uint32_t columns) {
    renderer::host_apply_tool_response(*host, plugin_layout::layout_tool_input(0, 0, w, h));
    core::Entity found;
    host->world.view<plugin_layout::LayoutContainer>().each(
        [&](core::Entity e, plugin_layout::LayoutContainer&) { found = e; });
    if (auto* c = host->world.get_mut<plugin_layout::LayoutContainer>(found)) {
      c->grid_columns = columns;
      host->world.tracker().mark_changed<plugin_layout::LayoutContainer>(found);
    }
    return found;
  }
  core::Entity note(float x, const std::string& text) {
    const std::vector<utils::JsonBox> list{utils::JsonBox(
        json{{"type", "sticker"}, {"x", x}, {"y", 0.0}, {"width", 160.0}, {"height", 180.0}, {"text", text}})};
    auto r =
        core::spawn_world_command_core(*host->component_registry, host->world, host->world.spawn_empty_entity(), list);
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    return r ? *r : core::Entity{};
  }
  void frame() {
    now += 16;
    (void)renderer::host_frame_update(*host, texture.create_view(), kWidth, kHeight);
  }
  // Frames until no note's size changes from one frame to the next.
  void settle(const std::vector<core::Entity>& notes) {
    std::vector<std::array<float, 2>> last;
    for (int i = 0; i < 12; ++i) {
      frame();
      std::vector<std::array<float, 2>> sizes;
      for (const auto n : notes) {
        const auto* g = host->world.get<Geometry>(n);
        sizes.push_back(g ? std::array{g->a, g->b} : std::array{0.0f, 0.0f});
      }
      if (sizes == last) return;
      last = std::move(sizes);
    }
    ADD_FAILURE() << "the notes never came to rest";
  }

  std::unique_ptr<renderer::CanvasHost> host;
  gpu::Texture texture;
  double now = 1'000'000.0;
};

// Text ink: the notes' dark grey as the sRGB target holds it. The note's yellow, the board's white
// and the container's grey frame are all lighter.
bool ink(const std::vector<std::uint8_t>& image, int x, int y) {
  const std::size_t i = (std::size_t(y) * kWidth + std::size_t(x)) * 4;
  return std::max({image[i], image[i + 1], image[i + 2]}) < 180;
}

// Two notes whose text auto-fit makes big, dropped into a container too small for them at their
// size: the container shrinks them in its world system, after the frame's text pass has run.
TEST_F(NotesInALayout, AShrunkNotesTextStaysInsideIt) {
  struct Case {
    const char* name;
    float width, height;
    std::uint32_t columns;
    const char* text;
  };
  const std::vector<Case> cases{
      {"automatic grid, one common scale", 300, 200, 0, "Yo"},
      {"explicit grid of two columns", 420, 200, 2, "Big plan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_board();
    ASSERT_FALSE(HasFatalFailure());
    const core::Entity box = container(c.width, c.height, c.columns);
    const std::vector<core::Entity> notes{note(-400, c.text), note(400, c.text)};
    settle(notes);
    // Dropped in as the layout's drop leaves them.
    for (std::size_t i = 0; i < notes.size(); ++i) {
      (void)host->world.insert(notes[i], plugin_layout::LayoutItem{{}, {}, box, static_cast<std::int32_t>(i)});
      host->world.tracker().mark_changed<plugin_layout::LayoutItem>(notes[i]);
    }
    settle(notes);
    const std::vector<std::uint8_t> image = read(texture);
    const std::string name = std::string("sticker_layout_fit_") + (c.columns ? "columns" : "automatic");
    renderer::testing::write_test_png(name, kWidth, kHeight, 4, image.data());

    std::vector<std::array<int, 4>> rects;  // pixels, one past the note's edges for the antialiased rim
    for (const auto n : notes) {
      const auto& g = *host->world.get<Geometry>(n);
      const auto& t = *host->world.get<core::Transform>(n);
      const auto& text = *host->world.get<TextBoxContent>(n);
      EXPECT_LT(g.a, 150.0f) << "the container shrank the note";
      EXPECT_FALSE(text.needs_layout);
      EXPECT_TRUE(plugin_text::text_layout_is_current(host->world, n)) << "laid out for the note's new size";
      rects.push_back({int(t.x - g.a / 2) + int(kWidth / 2) - 1, int(t.y - g.b / 2) + int(kHeight / 2) - 1,
                       int(t.x + g.a / 2) + int(kWidth / 2) + 2, int(t.y + g.b / 2) + int(kHeight / 2) + 2});
    }
    int outside = 0;
    std::vector<int> inside(rects.size(), 0);
    for (int y = 0; y < int(kHeight); ++y) {
      for (int x = 0; x < int(kWidth); ++x) {
        if (!ink(image, x, y)) continue;
        bool in = false;
        for (std::size_t k = 0; k < rects.size(); ++k) {
          const auto& r = rects[k];
          if (x >= r[0] && x < r[2] && y >= r[1] && y < r[3]) {
            ++inside[k];
            in = true;
          }
        }
        outside += in ? 0 : 1;
      }
    }
    EXPECT_EQ(outside, 0) << "text ink past the notes' edges";
    for (const int n : inside) EXPECT_GT(n, 200) << "each note shows its text";
  }
}

}  // namespace
}  // namespace tarvel::plugin_sticker
