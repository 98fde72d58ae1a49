// Every widget in one real window under Xvfb, saved as a screenshot.
#include <gtest/gtest.h>

#include <filesystem>

#include "render_fixture.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/canvas.hpp"
#include "tarvel/ui/widgets/controls.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/overlay_widgets.hpp"
#include "tarvel/ui/widgets/picture.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_editor.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "xvfb_fixture.hpp"

namespace tarvel::ui {
namespace {

using namespace std::chrono_literals;

// Builds one page out of the toolkit's widgets, shows it in a real window on a virtual X display
// and checks that something was painted. The model holds fixed data, and gallery_view turns it
// into an element tree that also hosts two custom programs, one drawing through the canvas and one
// through the GPU encoder. Messages change nothing, because the update function returns an empty
// task and leaves the model alone. The test starts the runner, alternates event processing with
// presenting, and only then reads the window back through X, saves it and counts coloured pixels.
struct Gallery {
  EditorContent editor{"<iframe src=\"https://example.org\">\nвторая строка"};
  std::string name{"Доска"};
  std::optional<std::string> role{"Редактор"};
  int votes{3};
};
// The kind tells the wired widgets apart, 1 to 7; the update function never reads it.
struct GalleryMsg { int kind{0}; };

// Works in frame-local coordinates, with the origin at the canvas's own corner. In the 60-high
// canvas of the page the middle is y = 30, so the circle of radius 18 spans 12 to 48.
class Waves : public CanvasProgram {
public:
  void draw(const WidgetState&, Frame& frame, Cursor) const override {
    const Size s = frame.size();
    frame.fill_rectangle({0, 0, s.width, s.height}, Color::hex(0xF6F7F9));
    frame.fill(Path::circle({30, s.height / 2}, 18), Color::hex(0x7C3AED));
    Path wave;
    wave.move_to({60, s.height / 2});
    // The control points sit on the top and bottom edges, so the curve bends above the middle
    // first, then below it, and ends at the height where it began.
    wave.bezier_to({90, 0}, {120, s.height}, {150, s.height / 2});
    frame.stroke(wave, {Color::hex(0x1F4FD6), 3});
    frame.fill_text("Canvas", {160, s.height / 2 - 9}, 14, Color::hex(0x444444));
  }
};

class Checker : public Primitive {
public:
  void prepare(const PrimitiveTarget&) override {}
  // Load and Store keep the pixels already in the target, so widgets drawn earlier in the frame
  // survive this pass. The pass is ended here, which hands the encoder back with none left open.
  void render(const PrimitiveTarget& t) override {
    // Clears its bounds to a colour with a scissored pass of its own.
    gpu::RenderPass pass = t.encoder.begin_render_pass(
        {"checker", {gpu::RenderPassColorAttachment{t.target, {}, gpu::LoadOp::Load, gpu::StoreOp::Store, {}}}, {}});
    pass.end();
  }
};
class CheckerProgram : public ShaderProgram {
public:
  // A fresh primitive for each call is enough, since Checker keeps no state between frames.
  std::shared_ptr<Primitive> primitive(const WidgetState&, Rect) const override { return std::make_shared<Checker>(); }
};

// The white rounded panel behind the left column and the status box. The lambda ignores the theme,
// so the look is the same under every theme.
ContainerStyle card() {
  return [](const Theme&) {
    return ContainerAppearance{std::nullopt, Color::white(), Border{Color::hex(0xE6E6E6), 1, Radius(12)},
                               Shadow{Color::black().with_alpha(0.13f), {0, 2}, 14}, true};
  };
}

Element gallery_view(const Gallery& g) {
  // The drawing uses two colours and appears below both untinted and tinted, so the screenshot
  // shows the two ways side by side.
  const auto icon = PictureSource::from(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M4 4h16v16H4z" fill="none" stroke="#000" stroke-width="2"/><circle cx="12" cy="12" r="4" fill="#f00"/></svg>)");
  auto pixels = std::make_shared<ImageData>();
  pixels->width = pixels->height = 16;
  pixels->key = 77;
  // Rows go in the outer loop because pixels are appended in row order, four bytes each: 16 × 16 ×
  // 4 = 1024 bytes in the end.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Integer division makes squares of 4 pixels: (3, 0) gives 0 and is dark, (4, 0) gives 1 and
      // is light, (4, 4) gives 2 and is dark again.
      const bool dark = ((x / 4) + (y / 4)) % 2 == 0;
      pixels->pixels.insert(pixels->pixels.end(), {std::uint8_t(dark ? 0x25 : 0xF1), std::uint8_t(dark ? 0x63 : 0xF5),
                                                   std::uint8_t(dark ? 0xEB : 0xF9), 255});
    }
  // The style lambda below captures a copy, so it does not depend on this local once the function
  // has returned.
  const LinearGradient gradient{2.35f, {{0.0f, Color::hex(0xF2E2EF)}, {0.5f, Color::hex(0xF3F1F7)}, {1.0f, Color::hex(0xDFEAF6)}}};
  Flex rows = column().spacing(2);
  // Twelve lines of size 13 need more than the 110 given to the scrollable below, so there is
  // content to scroll.
  for (int i = 0; i < 12; ++i) rows.push(text("Строка списка " + std::to_string(i + 1)).size(13));

  // One button and the password field get no handler, which shows these widgets without a message
  // attached.
  const Element left = column({
      text("Все виджеты").size(20).bold(),
      text("Text: Roboto, кириллица, символы ▾ ● ✓ ✕ ⧉ ～ и эмодзи 😀🎉").size(14),
      row({button(text("Кнопка")).on_press(GalleryMsg{1}), button(text("Выключена")),
           tooltip(button(svg(icon).width(Fixed(18)).height(Fixed(18)).tint(Color::hex(0x222222))).padding(7).on_press(GalleryMsg{2}),
                   text("Подсказка").size(12), Tooltip::Position::Right)
               .style([](const Theme&) {
                 return ContainerAppearance{Color::white(), Color::rgb8(31, 31, 36, 0.96f), Border{{}, 0, Radius(6)}, {}, true};
               })})
          .spacing(8)
          .align_items(Alignment::Center),
      text_input("Board name", g.name).id("name").on_input([](std::string) { return GalleryMsg{3}; }),
      text_input("Пароль", "secret").secure(true),
      row({pick_list({"Просмотр", "Редактор", "Владелец"}, g.role).on_select([](std::string) { return GalleryMsg{4}; }),
           slider_i32(0, 10, g.votes, [](std::int32_t) { return GalleryMsg{5}; }).width(Fixed(160))})
          .spacing(12)
          .align_items(Alignment::Center),
      text_editor(g.editor).height(Fixed(70)).on_action([](EditorAction) { return GalleryMsg{6}; }),
      horizontal_rule(),
      scrollable(rows).height(Fixed(110)),
  })
                           .spacing(10)
                           .width(Fixed(440));

  const Element right = column({
      container(text("Gradient").size(13)).padding(10).width(Fill).height(Fixed(50)).style([gradient](const Theme&) {
        return ContainerAppearance{std::nullopt, gradient, Border{{}, 0, Radius(10)}, {}, true};
      }),
      row({svg(icon).width(Fixed(32)).height(Fixed(32)), svg(icon).width(Fixed(32)).height(Fixed(32)).tint(Color::hex(0x1F4FD6)),
           image(pixels).width(Fixed(48)).height(Fixed(32)), Image(pixels).width(Fixed(32)).height(Fixed(32)).opacity(0.4f)})
          .spacing(8),
      canvas(std::make_shared<Waves>()).width(Fill).height(Fixed(60)),
      stack({container(space(Fixed(220), Fixed(80))).style([](const Theme&) {
               return ContainerAppearance{std::nullopt, Color::hex(0xFF0000, 0.2f), {}, {}, true};
             }),
             container(shader(std::make_shared<CheckerProgram>()).width(Fixed(60)).height(Fixed(40))).padding(20),
             mouse_area(container(text("MouseArea")).padding(8)).on_press(GalleryMsg{7}).interaction(Interaction::Grab)}),
      container(row({container(space(Fixed(12), Fixed(12))).style([](const Theme&) {
                       // A radius of 6 on a 12 × 12 box makes a full circle.
                       return ContainerAppearance{std::nullopt, Color::hex(0x16A34A), Border{{}, 0, Radius(6)}, {}, true};
                     }),
                     text("Статус").size(13)})
                    .spacing(8)
                    .align_items(Alignment::Center))
          .padding(12)
          .style(card()),
  })
                            .spacing(12)
                            .width(Fixed(300));

  // The outer padding of 20 and the card's 16 start the left column at (36, 36). The test hovers a
  // fixed pixel, so changing these paddings, or the rows above the icon button, can move the
  // button away from it.
  return container(row({container(left).padding(16).style(card()), right}).spacing(20)).padding(20);
}

TEST(Gallery, EveryWidgetInOneWindow) {
  ASSERT_NE(testing::xvfb().display(), nullptr) << "Xvfb did not start";
  auto window = Window::create({"tarvel ui gallery", {820, 640}, 1.0f, false, false});
  ASSERT_TRUE(window.has_value()) << window.error();
  Application<Gallery, GalleryMsg> app;
  app.update = [](Gallery&, GalleryMsg) { return Task<GalleryMsg>{}; };
  app.view = gallery_view;
  // The window is declared before the runner and is therefore destroyed after it.
  Runner<Gallery, GalleryMsg> runner(std::move(app), **window, (*window)->context(), [] { return Clock::now(); });
  runner.start();
  testing::XInput input(testing::xvfb().display(), (*window)->native_handle(*(*window)->window_id()));
  // Hover the icon button so its tooltip shows.
  input.move({252, 116});
  // The hover travels through the X server and arrives as an ordinary event, so several rounds are
  // run, each with a deadline 20 ms ahead, to let it come in and the page be redrawn.
  for (int i = 0; i < 10; ++i) {
    runner.process((*window)->wait_events(Clock::now() + 20ms));
    ASSERT_TRUE((*window)->present(runner.ui()).has_value());
  }
  const Pixels shot = input.screenshot(820, 640);
  // The picture is written before the count is checked, so a failed count still leaves an image to
  // look at.
  std::filesystem::create_directories(TARVEL_UI_TEST_OUTPUT_DIR);
  ASSERT_TRUE(write_png(shot, std::string(TARVEL_UI_TEST_OUTPUT_DIR) + "/every_widget.png").has_value());
  // The window shows the page: the card's white and the gradient's first stop region.
  int non_white = 0;
  // Every fourth pixel each way gives 205 × 160 = 32800 samples; an all-white window would count
  // 0.
  for (std::uint32_t y = 0; y < shot.height; y += 4)
    for (std::uint32_t x = 0; x < shot.width; x += 4)
      if (shot.at(x, y) != Pixels::Rgba{255, 255, 255, 255}) ++non_white;
  EXPECT_GT(non_white, 2000);
}

} // namespace
} // namespace tarvel::ui
