// The board surface under Xvfb driven by XTest: the pointer records and button masks the board
// gets, wheel steps in pixels, a drag released outside the surface, shortcuts on a Cyrillic
// layout, and the surface placing native views at its origin on every draw.
#include <gtest/gtest.h>

#include "real_input_fixture.hpp"
#include "tarvel/desktop/widgets/board_surface.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"

namespace tarvel::desktop::view {
namespace {

// One call of the surface's pointer link. button is the code of the button that changed and
// buttons the mask of those held after the change. The two number differently: left is code 0 and
// bit 1, right is code 2 and bit 2.
struct PointerCall {
  std::uint8_t phase;
  float x, y;
  std::uint16_t button, buttons;
  std::optional<std::uint32_t> made_ms;
};

// The surface fills 300 × 240 at (40, 30) of a 480 × 320 window.
constexpr ui::Point kSurfaceAt{40, 30};

// Stands in for the board: each link records what the surface sends or gives a fixed answer, so
// the tests see the surface's own output without a board session behind it.
class SurfaceRealInput : public testing::RealInputTest {
 protected:
  void SetUp() override {
    links.pointer = [this](std::uint8_t phase, float x, float y, std::uint16_t button, std::uint16_t buttons,
                           std::optional<std::uint32_t> made_ms) { pointer.push_back({phase, x, y, button, buttons, made_ms}); };
    links.wheel = [this](const widgets::BoardWheel& w) { wheels.push_back(w); };
    links.key = [this](bool pressed, const board::BoardKeyRecord& k) { keys.push_back({pressed, k}); };
    // Both answers are no, so keys count as board shortcuts rather than as input to an edited text
    // or table.
    links.text_editing = [] { return false; };
    links.table_selected = [] { return false; };
    // The last modifiers are kept and handed back through current_modifiers. saw_ctrl stays set
    // once Ctrl was seen, because the key is released again before a test can look.
    links.modifiers = [this](board::BoardModifiers m) {
      modifiers = m;
      saw_ctrl |= m.ctrl;
    };
    links.current_modifiers = [this] { return modifiers; };
    links.cursor = [] { return core::Cursor{}; };
    links.primitive = [] { return std::shared_ptr<ui::Primitive>(); };
    links.placed = [this](float x, float y, float, float) { placed.push_back({x, y}); };
    // Started last, since the view is built from links. The padding goes top, right, bottom, left,
    // which is why y comes first and x last.
    start_window({480, 320}, [this](const AppState&) {
      return ui::Element(ui::container(ui::container(widgets::board_surface(links)).width(ui::Fixed(300)).height(ui::Fixed(240)))
                             .padding({kSurfaceAt.y, 0, 0, kSurfaceAt.x}));
    });
  }
  // Leaves out the moves, whose number depends on how the pointer's path is delivered, so that
  // tests can index the presses and releases in order.
  std::vector<PointerCall> presses_and_releases() const {
    std::vector<PointerCall> out;
    for (const PointerCall& c : pointer)
      if (c.phase != board::kPointerMove) out.push_back(c);
    return out;
  }

  widgets::BoardSurfaceLinks links;
  std::vector<PointerCall> pointer;
  std::vector<widgets::BoardWheel> wheels;
  std::vector<std::pair<bool, board::BoardKeyRecord>> keys;
  board::BoardModifiers modifiers;
  bool saw_ctrl = false;
  std::vector<ui::Point> placed;
};

TEST_F(SurfaceRealInput, ButtonsCarryTheirCodesAndTheHeldMask) {
  input->move({140, 130});
  pump(3);
  input->press(ui::MouseButton::Right);
  pump(3);
  input->press(ui::MouseButton::Left);
  pump(3);
  input->release(ui::MouseButton::Left);
  pump(3);
  input->release(ui::MouseButton::Right);
  pump(5);
  const auto calls = presses_and_releases();
  ASSERT_EQ(calls.size(), 4u);
  // The mask is the state after each event: right gives 2, left added gives 3, left released gives
  // 2, and the last release gives 0.
  EXPECT_EQ((std::pair{calls[0].button, calls[0].buttons}), (std::pair<std::uint16_t, std::uint16_t>{2, 2}));
  EXPECT_EQ((std::pair{calls[1].button, calls[1].buttons}), (std::pair<std::uint16_t, std::uint16_t>{0, 3}));
  EXPECT_EQ((std::pair{calls[2].button, calls[2].buttons}), (std::pair<std::uint16_t, std::uint16_t>{0, 2}));
  EXPECT_EQ((std::pair{calls[3].button, calls[3].buttons}), (std::pair<std::uint16_t, std::uint16_t>{2, 0}));
  EXPECT_FLOAT_EQ(calls[0].x, 100) << "positions are the surface's own";
  EXPECT_FLOAT_EQ(calls[0].y, 100);
  EXPECT_EQ(count<Message::CloseToolGroup>(), 2) << "each press closes an open tool group";
}

// A press carries the server's time of it, whenever the loop takes it: two presses made 300 ms
// apart and taken in one round are 300 ms apart; moves and releases carry none.
TEST_F(SurfaceRealInput, APressCarriesTheTimeItWasMade) {
  input->click({140, 130});
  input->click({140, 130}, ui::MouseButton::Left, 300);
  input->sync();
  pump(5);
  // Two clicks give press, release, press, release, so the presses are at 0 and 2.
  const auto calls = presses_and_releases();
  ASSERT_EQ(calls.size(), 4u);
  ASSERT_TRUE(calls[0].made_ms && calls[2].made_ms);
  // Unsigned subtraction gives the right gap even if the server's 32-bit time wraps round between
  // the presses. The upper limit below leaves room for a slow machine.
  const std::uint32_t gap = *calls[2].made_ms - *calls[0].made_ms;
  EXPECT_GE(gap, 300u);
  EXPECT_LT(gap, 2000u);
  EXPECT_FALSE(calls[1].made_ms) << "a release";
  for (const PointerCall& c : pointer) {
    if (c.phase != board::kPointerMove) continue;
    EXPECT_FALSE(c.made_ms) << "a move";
  }
}

TEST_F(SurfaceRealInput, AWheelLineIsMinusFortyPixels) {
  input->move({140, 130});
  pump(3);
  input->wheel(1);
  pump(5);
  ASSERT_EQ(wheels.size(), 1u);
  EXPECT_FLOAT_EQ(wheels[0].delta_y, -40);
  EXPECT_FLOAT_EQ(wheels[0].delta_x, 0);
  // The surface spans x 40 to 340 and y 30 to 270 of the window, so this point is past both edges.
  input->move({420, 300});  // outside the surface
  pump(3);
  input->wheel(-1);
  pump(5);
  EXPECT_EQ(wheels.size(), 1u) << "outside the surface the wheel is not the board's";
}

TEST_F(SurfaceRealInput, ADragReleasedOutsideTheSurfaceStillEnds) {
  input->drag({140, 130}, {440, 300}, 6);
  pump(5);
  const auto calls = presses_and_releases();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].phase, board::kPointerDown);
  EXPECT_EQ(calls[1].phase, board::kPointerUp);
  EXPECT_EQ(calls[1].buttons, 0);
  EXPECT_FLOAT_EQ(calls[1].x, 400) << "the release outside, in surface coordinates";
  EXPECT_FLOAT_EQ(calls[1].y, 270);
  bool moved_outside = false;
  // A move counts if it is past the surface's width of 300 with the left button, bit 1, still
  // held.
  for (const PointerCall& c : pointer) moved_outside |= c.phase == board::kPointerMove && c.x > 300 && c.buttons == 1;
  EXPECT_TRUE(moved_outside) << "the drag keeps sending moves outside";
  // A press outside is not the board's.
  pointer.clear();
  input->click({440, 300});
  pump(5);
  const auto outside = presses_and_releases();
  // The surface passes on a release wherever it happens, which is what ends a drag outside. The
  // board can therefore get a release with no press before it.
  ASSERT_EQ(outside.size(), 1u) << "only the release reaches the board";
  EXPECT_EQ(outside[0].phase, board::kPointerUp);
}

TEST_F(SurfaceRealInput, CtrlZUndoesOnACyrillicLayoutToo) {
  input->move({140, 130});
  pump(3);
  ASSERT_TRUE(ui::testing::xvfb().set_layout("ru"));
  // The first flag is Shift and the second Ctrl. Ctrl+Z undoes, while Ctrl+Shift+Z and Ctrl+Y both
  // redo, hence one Undo and two Redos below.
  const ui::Modifiers ctrl{false, true, false, false};
  const ui::Modifiers ctrl_shift{true, true, false, false};
  input->key("Cyrillic_ya", ctrl);  // the Z position
  pump(5);
  input->key("Cyrillic_ya", ctrl_shift);
  pump(5);
  input->key("Cyrillic_en", ctrl);  // the Y position
  pump(5);
  // The layout belongs to the X server, not to this window, so it is put back before the Latin x
  // below is typed and before other tests run.
  ui::testing::xvfb().set_layout("us");
  EXPECT_EQ(count<Message::Undo>(), 1);
  EXPECT_EQ(count<Message::Redo>(), 2);
  EXPECT_TRUE(saw_ctrl) << "modifier changes reach the board";
  input->key("x", ctrl);
  pump(5);
  // The three messages are the Undo and the two Redos, so Ctrl+X added none.
  EXPECT_EQ(seen.size(), 3u) << "Ctrl+X without a text edit does nothing";
}

TEST_F(SurfaceRealInput, NativeViewsArePlacedAtTheSurfacesOriginEachDraw) {
  ASSERT_FALSE(placed.empty());
  EXPECT_EQ(placed.back(), kSurfaceAt);
  // The count is compared with a later one rather than with a fixed number, as how many draws
  // happen depends on the window's events.
  const std::size_t draws = placed.size();
  input->move({150, 140});
  pump(5);
  EXPECT_GT(placed.size(), draws) << "a redraw places them again";
}

}  // namespace
}  // namespace tarvel::desktop::view
