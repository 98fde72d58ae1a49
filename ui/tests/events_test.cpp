// Press routing, focus order and widget state across rebuilds.
#include <gtest/gtest.h>

#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "ui_fixture.hpp"
#include "fake_host.hpp"

namespace tarvel::ui {
namespace {

using testing::UiTest;

// Drives small widget trees with synthetic mouse and keyboard input and checks which messages,
// focus changes, clipboard contents and pointer shapes come out. Each test first calls `lay_out`
// with a tree and a window size, since the later click coordinates and focus ids refer to that
// layout, then sends events and inspects the result. `ui` and `context` persist across calls
// within one test, so a second `lay_out` acts as a rebuild of the same interface. GoogleTest
// builds a fresh fixture for each test, so focus held there does not carry over to the next.
class EventsTest : public UiTest {};

// An empty box of exact size, so that click points can be worked out by hand from sizes and
// padding.
Element fixed(float w, float h) { return space(Fixed(w), Fixed(h)); }

TEST_F(EventsTest, InnerButtonTakesThePressFromTheOuterOne) {
  lay_out(container(button(row({button(fixed(20, 20)).on_press(std::string("inner")), fixed(40, 20)}))
                        .on_press(std::string("outer"))
                        .padding(10)),
          {200, 100});
  // The outer padding of 10 puts the inner button's corner at (10, 10), so (20, 20) falls inside
  // it; (60, 20) is over the plain spacer beside it, which belongs to the outer button alone.
  EXPECT_EQ(messages_as<std::string>(click({20, 20}).messages), std::vector<std::string>{"inner"});
  EXPECT_EQ(messages_as<std::string>(click({60, 20}).messages), std::vector<std::string>{"outer"});
  // Released outside: no press at all.
  EXPECT_TRUE(send({MousePressed{MouseButton::Left, {60, 20}}, MouseMoved{{190, 90}},
                    MouseReleased{MouseButton::Left, {190, 90}}}).messages.empty());
}

TEST_F(EventsTest, ModalCardTakesItsPressesAndTheBackdropTheRest) {
  // The backdrop fills the window above the "screen" area, so a press that misses the card must
  // stop here and yield "close" alone, never "screen" as well.
  const Element backdrop = mouse_area(container(space(Fill, Fill)).width(Fill).height(Fill)).on_press(std::string("close"));
  const Element card = mouse_area(container(fixed(200, 100)).padding(10)).on_press(std::string("tick"));
  lay_out(stack({mouse_area(space(Fill, Fill)).on_press(std::string("screen")), backdrop,
                 container(card).width(Fill).height(Fill).center()})
              .width(Fill)
              .height(Fill),
          {800, 600});
  // With its padding the card is 220 × 120, centred in 800 × 600, so it spans 290 to 510 across
  // and 240 to 360 down. (400, 300) hits it, while (20, 20) passes through the unpainted centring
  // container to the backdrop.
  EXPECT_EQ(messages_as<std::string>(click({400, 300}).messages), std::vector<std::string>{"tick"});
  EXPECT_EQ(messages_as<std::string>(click({20, 20}).messages), std::vector<std::string>{"close"});
}

// A painted container is content: it hides the layer under it, though it
// never captures a press itself.
TEST_F(EventsTest, ContainersNeverCaptureAPressButTheirBackgroundHidesTheLayerUnder) {
  const auto white = [](const Theme&) { return ContainerAppearance{std::nullopt, Color::white(), {}, {}, true}; };
  lay_out(stack({mouse_area(space(Fill, Fill)).on_press(1), container(fixed(100, 100)).style(white)}).width(Fill).height(Fill),
          {200, 200});
  auto r = click({50, 50});
  EXPECT_TRUE(r.messages.empty());
  // The empty message list alone would not tell a swallowed press from an ignored one; the
  // statuses show that nothing captured it.
  EXPECT_EQ(r.statuses, (std::vector<EventStatus>(3, EventStatus::Ignored)));
  // (150, 150) lies beyond the 100 × 100 painted box, so the area underneath still gets the press.
  EXPECT_EQ(messages_as<int>(click({150, 150}).messages), std::vector<int>{1});
  // Unpainted, the same container lets the press through.
  lay_out(stack({mouse_area(space(Fill, Fill)).on_press(1), container(fixed(100, 100))}), {200, 200});
  EXPECT_EQ(messages_as<int>(click({50, 50}).messages), std::vector<int>{1});
}

TEST_F(EventsTest, FocusMovesInTreeOrderAndLeavesPastEitherEnd) {
  auto view = [] {
    // The second field sits inside a nested row, so the order checked is depth first through the
    // tree, not just among the column's direct children.
    return column({text_input("a", "").id("first"), row({text_input("b", "").id("second")}),
                   text_input("c", "").id("third")});
  };
  lay_out(view(), {400, 300});
  EXPECT_FALSE(ui.has_focus());
  EXPECT_TRUE(ui.focus_move(FocusMove::Next, context.now));
  EXPECT_TRUE(ui.focus_move(FocusMove::Next, context.now));
  EXPECT_TRUE(ui.focus_move(FocusMove::Next, context.now));
  EXPECT_TRUE(ui.has_focus());
  // `focus_move` still returns true when the move only drops the focus, so `has_focus` has to be
  // asked separately.
  EXPECT_TRUE(ui.focus_move(FocusMove::Next, context.now)); // the last one loses it
  EXPECT_FALSE(ui.has_focus());
  EXPECT_TRUE(ui.focus_move(FocusMove::Previous, context.now)); // none focused: the last
  EXPECT_TRUE(ui.has_focus());
  // Focus is set by id here so that the next step back starts from a known field, the first one.
  EXPECT_TRUE(ui.focus("first", context.now));
  EXPECT_TRUE(ui.focus_move(FocusMove::Previous, context.now)); // the first one loses it
  EXPECT_FALSE(ui.has_focus());
  EXPECT_TRUE(ui.focus_move(FocusMove::Next, context.now)); // none focused: the first
  EXPECT_TRUE(ui.has_focus());
}

TEST_F(EventsTest, TypingSendsTheNewValueAndStateSurvivesARebuild) {
  std::string value;
  // Captures `value` by reference, so each call builds the field from the latest text.
  auto view = [&] {
    return column({text("Имя"), text_input("Board name", value).id("name").on_input([](std::string v) { return v; })});
  };
  lay_out(view(), {400, 300});
  ASSERT_TRUE(ui.focus("name", context.now));
  for (const char* t : {"Д", "о", "м"}) {
    auto r = send({KeyPressed{Code::Unidentified, {Named::None, t}, {}, t}});
    ASSERT_EQ(r.messages.size(), 1u);
    // `any_cast` throws if the message holds another type, so the handler must return exactly
    // `std::string`; the size assertion before it guards the index.
    value = std::any_cast<std::string>(r.messages[0]);
    // Focus is requested only once, before the loop, so the second and third letters arrive only
    // if focus and caret survive this rebuild.
    lay_out(view(), {400, 300}); // the program's next view
  }
  EXPECT_EQ(value, "Дом");
  auto r = send({KeyPressed{Code::Backspace, {Named::Backspace, ""}, {}, ""}});
  ASSERT_EQ(r.messages.size(), 1u);
  // Backspace removes a whole character, not a byte: "м" takes two bytes in UTF-8.
  EXPECT_EQ(std::any_cast<std::string>(r.messages[0]), "До");
  // Another widget kind at the field's place starts afresh: no focus.
  lay_out(column({text("Имя"), text("no field")}), {400, 300});
  // The field returns with the same id and position, yet its earlier state went when plain text
  // took its place.
  lay_out(view(), {400, 300});
  EXPECT_FALSE(ui.has_focus());
}

TEST_F(EventsTest, ClipboardShortcutsGoByPhysicalKeyOnAnyLayout) {
  testing::MemoryClipboard clipboard;
  // The context keeps a pointer to this local object, so it has to outlive every `send` below.
  context.clipboard = &clipboard;
  lay_out(text_input("", "hello").id("f").on_input([](std::string v) { return v; }), {300, 40});
  ui.focus("f", context.now);
  Modifiers ctrl;
  ctrl.control = true;
  // Ctrl+A then Ctrl+C with a Russian layout: the keys say "ф" and "с".
  send({KeyPressed{Code::KeyA, {Named::None, "ф"}, ctrl, ""}, KeyPressed{Code::KeyC, {Named::None, "с"}, ctrl, ""}});
  EXPECT_EQ(clipboard.text, "hello");
  clipboard.text = "abc";
  auto r = send({KeyPressed{Code::KeyV, {Named::None, "м"}, ctrl, ""}});
  ASSERT_EQ(r.messages.size(), 1u);
  // The selection made by Ctrl+A is still in place after the copy, so the paste replaces "hello"
  // instead of adding to it.
  EXPECT_EQ(std::any_cast<std::string>(r.messages[0]), "abc");
}

TEST_F(EventsTest, SecureFieldHidesTheValueButEditsIt) {
  lay_out(text_input("Пароль", "секрет").secure(true).id("p").on_input([](std::string v) { return v; }), {300, 40});
  ui.focus("p", context.now);
  auto r = send({KeyPressed{Code::Backspace, {Named::Backspace, ""}, {}, ""}});
  ASSERT_EQ(r.messages.size(), 1u);
  // The message carries the real text less its last character, not the masking symbols.
  EXPECT_EQ(std::any_cast<std::string>(r.messages[0]), "секре");
}

TEST_F(EventsTest, ButtonsAskForAPointerAndFieldsForATextCursor) {
  // The second button has no `on_press`, which is what makes it disabled.
  lay_out(column({button(fixed(50, 20)).on_press(1), button(fixed(50, 20)), text_input("", "")}), {200, 200});
  send({MouseMoved{{10, 10}}});
  EXPECT_EQ(ui.interaction(), Interaction::Pointer);
  send({MouseMoved{{10, 35}}}); // the disabled button
  EXPECT_EQ(ui.interaction(), Interaction::None);
  send({MouseMoved{{10, 75}}});
  EXPECT_EQ(ui.interaction(), Interaction::Text);
}

} // namespace
} // namespace tarvel::ui
