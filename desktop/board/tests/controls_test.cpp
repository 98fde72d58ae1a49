// Board input and controls on a board built from a snapshot file: pointer records with
// their click counts, keys, the follow stop on a camera move, the tool switch, and what
// happens without a board.
#include <gtest/gtest.h>

#include <cmath>

#include "board_fixture.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/controls.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/board/input_bridge.hpp"
#include "tarvel/desktop/board/native_keys.hpp"
#include "tarvel/desktop/board/presence.hpp"
#include "tarvel/desktop/board/render_pump.hpp"
#include "tarvel/desktop/board/snapshot.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;

// Fills a board from a snapshot alone, with no connection and no canonical base as loaded() would
// give it, so the tests here seed nothing in the service. It holds one shape of 10 by 5 at the
// origin, which is also the one element the shared snapshot should list.
LoadedBoard one_shape_board(const std::string& id) {
  LoadedBoard board;
  board.board_id = id;
  board.title = "Ввод";
  board.grid_type = "none";
  board.background_color = "#FFFFFF";
  board.snapshot_state = {{"entities",
                           {{{"id", (std::uint64_t{1} << 32) + 2},
                             {"components",
                              {{{"type", "transform"}, {"position", {0, 0}}},
                               {{"type", "shape"}, {"shape", "rect"}, {"size", {10, 5}}, {"fill", "#00FF00"}}}}}}}};
  return board;
}

// Runs the real actor for one frame to build the session, then feeds controls to it. Pointer and
// key records gather in the session's pending inputs, and no further frame consumes them unless a
// test runs one, so the tests can take them out and inspect them. Time comes from a clock the test
// moves by hand.
class ControlsTest : public testing::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // The frame inputs below borrow the pipeline's layout and sampler, so it has to exist before
    // they are filled.
    const BlitPipeline* blit = ensure_blit_pipeline(device, gpu::TextureFormat::Rgba8UnormSrgb);
    ASSERT_NE(blit, nullptr);
    // The clock reads a member of this fixture, so TearDown must uninstall it before the fixture
    // goes away.
    set_now_ms([this] { return now; });
    // Every test starts at the same clock value. Without the reset, a press from an earlier test
    // could look recent and near, and raise the first click count.
    reset_click_tracker();
    set_board_modifiers({});
    follow_state_tls() = {};
    outgoing_presence_tls().clear();
    // The loaded board has to be in place before the actor runs, since the actor builds the
    // session from it. The session can be looked up only after that run.
    put_loaded_board(one_shape_board(kId));
    frame = FrameInputs{kId, 320, 200, device, queue, 1.0f, {blit->layout, blit->sampler}};
    board_actor_run(frame);
    session = board_runtimes_tls().find(kId);
    ASSERT_NE(session, nullptr);
    active_board_id_tls() = kId;
  }
  void TearDown() override {
    active_board_id_tls().clear();
    // Destroys the session, so the raw pointer kept in the fixture is invalid from here on.
    board_runtimes_tls().remove(kId).reset();
    remove_open_board(kId);
    set_now_ms({});
    follow_state_tls() = {};
    outgoing_presence_tls().clear();
    set_board_modifiers({});
  }
  // Empties the session's pending inputs and returns the pointer records among them; records of
  // other kinds are discarded. Each call therefore sees just what has arrived since the last one.
  std::vector<renderer::PointerInput> pointers() {
    std::vector<renderer::PointerInput> out;
    for (const auto& input : std::exchange(session->pending_inputs, {}))
      if (const auto* p = std::get_if<renderer::PointerInput>(&input)) out.push_back(*p);
    return out;
  }

  static constexpr const char* kId = "controls";
  // Milliseconds, advanced by the tests. Nothing here waits for real time to pass.
  double now = 2'000'000.0;
  FrameInputs frame;
  // Not owned: the runtime table holds the session, and the pointer is good until TearDown removes
  // it.
  BoardSession* session = nullptr;
};

TEST_F(ControlsTest, LeftPressesCloseInSpaceAndTimeCountUpToThree) {
  struct Press {
    double after_ms;
    float x, y;
    std::uint16_t button;
    std::uint8_t count;
  };
  // The count rises to 3 and stays there. A gap of 451 ms starts again at 1, while 450 still
  // continues. Moving 7 pixels, from x 106 to 113, also starts again, while 6 on both axes
  // continues, so each axis is compared on its own. The right press always counts 1 and leaves the
  // left series alone: the left press after it still counts 2.
  const Press presses[] = {
      {0, 100, 100, 0, 1},   {100, 103, 98, 0, 2},  {100, 106, 104, 0, 3}, {100, 106, 104, 0, 3},
      {451, 106, 104, 0, 1}, {10, 113, 104, 0, 1},  {10, 113, 104, 2, 1},  {10, 113, 104, 0, 2},
      {450, 107, 110, 0, 3},
  };
  for (const Press& p : presses) {
    now += p.after_ms;
    // The last argument is the mask of held buttons, 1 for left and 2 for right, which is a
    // different numbering from the button that changed.
    board_controls_pointer(kPointerDown, p.x, p.y, p.button, p.button == 0 ? 1 : 2);
    const auto got = pointers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].click_count, p.count) << p.x << "," << p.y << " after " << p.after_ms;
    EXPECT_EQ(got[0].button, p.button);
    board_controls_pointer(kPointerUp, p.x, p.y, p.button, 0);
    // A release carries a count of 1 even after a double or triple press.
    EXPECT_EQ(pointers().front().click_count, 1);
  }
  // The stamp follows each pointer record, so it equals the clock at the last release.
  EXPECT_EQ(last_board_input_ms(), now);
}

// A busy program takes a double click across two frames, or two clicks apart in one: the
// presses' own times decide when both have one, across the wrap of the system's clock.
TEST_F(ControlsTest, PressesAreTimedByWhenTheyWereMadeWhenTheSystemSays) {
  struct Press {
    double taken_after_ms;
    std::optional<std::uint32_t> made_ms;
    std::uint8_t count;
  };
  // The second press is taken 900 ms late but was made 100 ms after the first, so it counts 2. The
  // third is taken at the same moment but made 600 ms later, so it counts 1. From 0xFFFFFF00 to
  // 0x40 is 320 ms across the 32-bit wrap, which counts 2. A press without its own time falls back
  // to the time it was taken, 10 ms on, and counts 3. The last follows a press without one, so the
  // 500 ms between the takings decide.
  const Press presses[] = {
      {0, 1000, 1},        {900, 1100, 2},     {0, 1700, 1},       {0, 0xFFFFFF00u, 1},
      {700, 0x40u, 2},     {10, std::nullopt, 3}, {500, 0x50u, 1},
  };
  for (const Press& p : presses) {
    now += p.taken_after_ms;
    board_controls_pointer(kPointerDown, 50, 50, 0, 1, p.made_ms);
    const auto got = pointers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].click_count, p.count) << "made " << (p.made_ms ? std::to_string(*p.made_ms) : "?");
    board_controls_pointer(kPointerUp, 50, 50, 0, 0);
    (void)pointers();
  }
}

TEST_F(ControlsTest, RecordsCarryTheModifiersAndTheFixedPointerFields) {
  // The modifiers are set once and kept, so the pointer record and both key records below all take
  // them from here.
  set_board_modifiers({.ctrl = true, .shift = false, .alt = true, .logo = false});
  board_controls_pointer(kPointerMove, 12.5f, 7.0f, kNoButton, 4);
  const auto got = pointers();
  ASSERT_EQ(got.size(), 1u);
  const renderer::PointerInput& p = got[0];
  EXPECT_EQ(p.phase, renderer::kPhaseMove);
  // A move has no changed button, which is written as all sixteen bits set, while the held buttons
  // still travel in their own field.
  EXPECT_EQ(p.button, 0xFFFF);
  EXPECT_EQ(p.buttons, 4);
  EXPECT_EQ(p.click_count, 1);
  EXPECT_EQ(p.pressure, 0.5f);
  EXPECT_EQ(p.pointer_id, 1u);
  // The logo modifier arrives as meta in the record.
  EXPECT_EQ((std::array{p.ctrl, p.shift, p.alt, p.meta}), (std::array{true, false, true, false}));
  EXPECT_EQ(p.x, 12.5f);

  // The first argument says whether the key is down, whereas the record stores the opposite,
  // released. A release has no text.
  handle_board_key(true, {"KeyA", "a", "a"});
  handle_board_key(false, {"KeyA", "a", std::nullopt});
  const auto inputs = std::exchange(session->pending_inputs, {});
  ASSERT_EQ(inputs.size(), 2u);
  const auto& down = std::get<renderer::KeyInput>(inputs[0]);
  EXPECT_EQ(down.code, "KeyA");
  EXPECT_EQ(down.key, "a");
  EXPECT_FALSE(down.released);
  EXPECT_TRUE(down.ctrl);
  EXPECT_TRUE(std::get<renderer::KeyInput>(inputs[1]).released);
}

TEST_F(ControlsTest, MovingTheCameraWhileFollowingStopsFollowingOnce) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    renderer::HostInput input;
    bool camera_is_nan;
    bool stops;
  };
  // A plain pointer move leaves the camera alone and the follow goes on. With a NaN zoom the same
  // move ends it: NaN is unequal even to itself, so the camera never compares as unchanged.
  const std::vector<Case> cases{
      {"a pointer move", renderer::PointerInput{.x = 10, .y = 10, .button = kNoButton}, false, false},
      {"a wheel zoom", renderer::WheelInput{.x = 160, .y = 100, .delta_y = -40, .ctrl = true}, false, true},
      {"a wheel pan", renderer::WheelInput{.x = 160, .y = 100, .delta_x = 30, .delta_y = 20}, false, true},
      {"a NaN camera", renderer::PointerInput{.x = 10, .y = 10, .button = kNoButton}, true, true},
  };
  for (const auto& c : cases) {
    // The follow is set again for each case, because a case that stops it would leave the next
    // with nothing to stop.
    follow_state_tls().followed_user = "leader";
    outgoing_presence_tls().clear();
    session->scene->camera_controller.zoom = c.camera_is_nan ? nan : 1.0f;
    board_input_bridge(c.input);
    EXPECT_EQ(!follow_state_tls().followed_user.has_value(), c.stops) << c.what;
    if (c.stops) {
      ASSERT_EQ(outgoing_presence_tls().size(), 1u) << c.what;
      // Stopping is announced to the others as a follow with a null target, and exactly once.
      EXPECT_EQ(outgoing_presence_tls()[0], (json{{"follow", {{"target", nullptr}}}})) << c.what;
    } else {
      EXPECT_TRUE(outgoing_presence_tls().empty()) << c.what;
    }
    // The input that ends the follow is not swallowed: it is queued for the host like any other.
    EXPECT_EQ(session->pending_inputs.size(), 1u) << c.what;
    session->pending_inputs.clear();
    // The NaN has to be cleared from the controller, or it would carry over into whatever uses the
    // camera next.
    session->scene->camera_controller.zoom = 1.0f;
  }
}

// Stopping a presenter's follow by moving the camera ends it whole: when the presenter
// stops later, no second stop goes out.
TEST_F(ControlsTest, MovingTheCameraWhileFollowingThePresenterEndsThePresentationFollow) {
  // The presenter's message starts a follow here because its sender matches the board's owner.
  follow_state_tls().board_owner_id = "owner";
  handle_presence_items(*session->scene, {client::PresenceEvent{"owner", json{{"present", {{"active", true}}}}}}, now);
  ASSERT_EQ(follow_state_tls().followed_user, std::optional<std::string>("owner"));
  ASSERT_TRUE(follow_state_tls().following_presenter);
  // Starting the follow may have queued messages of its own. Clearing them makes the single
  // message counted below the stop itself.
  outgoing_presence_tls().clear();

  board_input_bridge(renderer::WheelInput{.x = 160, .y = 100, .delta_x = 30, .delta_y = 20});
  EXPECT_FALSE(follow_state_tls().followed_user.has_value());
  // This flag has to fall together with the followed user. If it stayed set, the presenter's own
  // stop below would still find a presentation follow to end and send a second message.
  EXPECT_FALSE(follow_state_tls().following_presenter);
  ASSERT_EQ(outgoing_presence_tls().size(), 1u);
  outgoing_presence_tls().clear();

  // The message still has an effect, since it clears the presenter, but it must send nothing out.
  handle_presence_items(*session->scene, {client::PresenceEvent{"owner", json{{"present", {{"active", false}}}}}}, now);
  EXPECT_TRUE(outgoing_presence_tls().empty()) << outgoing_presence_tls().size();
  EXPECT_EQ(follow_state_tls().presenter, std::nullopt);
}

TEST_F(ControlsTest, TheToolSwitchReachesTheHostAndTheSnapshotSeesTheBoard) {
  set_board_tool("shape", json::object());
  EXPECT_EQ(session->scene->tool_manager.active(), "shape");
  set_board_tool("select", json::object());
  EXPECT_EQ(session->scene->tool_manager.active(), "select");
  EXPECT_EQ(board_selected_text(), std::nullopt);

  // The shared snapshot is published by the actor's frame, so a second run is needed to see the
  // board as it now stands.
  board_actor_run(frame);
  const auto shared = current_board_shared();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->board_id, kId);
  EXPECT_TRUE(shared->geometry_set);
  EXPECT_EQ(shared->viewport_size, (std::array<float, 2>{320.0f, 200.0f}));
  EXPECT_EQ(shared->scale, 1.0f);
  // The first frame fits the camera to the board's one shape; the snapshot shows that zoom.
  EXPECT_EQ(shared->zoom_percent, zoom_percent_of(session->scene->camera_controller.zoom));
  ASSERT_EQ(shared->elements.size(), 1u);
  // The one element listed is the shape from the snapshot file, under its full 64-bit id.
  EXPECT_EQ(shared->elements[0].kind, "shape");
  EXPECT_EQ(shared->elements[0].id, (std::uint64_t{1} << 32) + 2);
  EXPECT_FALSE(shared->local_user_owns_board);
  EXPECT_EQ(shared->board_titles.at(kId), "Ввод");
}

TEST_F(ControlsTest, WithoutAnActiveBoardInputIsDroppedAfterTheStamp) {
  // Only the active id is cleared. The session is still alive, so the test can check that nothing
  // reached it.
  active_board_id_tls().clear();
  now += 5;
  board_controls_pointer(kPointerDown, 1, 1, 0, 1);
  handle_board_key(true, {"Escape", "Escape", std::nullopt});
  set_board_tool("shape", json::object());
  // The stamp records that the user did something, whether or not a board was there to take it.
  // The 5 ms step tells this stamp from any earlier one.
  EXPECT_EQ(last_board_input_ms(), now);
  EXPECT_TRUE(session->pending_inputs.empty());
  // The tool request is dropped as well, and not kept for a board that becomes active later.
  EXPECT_EQ(session->scene->tool_manager.active(), "select");
  EXPECT_EQ(board_selected_text(), std::nullopt);
}


// The key table of a text under native editing, on paragraphs "a😀", "foo bar   " and "x".
TEST(NativeKeys, EachKeyMakesItsEditOrGoesToTheHost) {
  using Kind = NativeKeyEdit::Kind;
  using core::yrs_map::TextPosition;
  auto paragraph = [](std::string text) {
    core::yrs_map::TextBlock b;
    b.spans.push_back({std::move(text), {}});
    return b;
  };
  // Offsets count UTF-16 units, so the emoji takes two and the first paragraph ends at 3. The
  // second ends at 10, three of which are trailing spaces.
  core::TextEditSnapshot base;
  base.blocks = {paragraph("a\U0001F600"), paragraph("foo bar   "), paragraph("x")};
  const BoardModifiers none, ctrl{.ctrl = true, .shift = false, .alt = false, .logo = false},
      logo{.ctrl = false, .shift = false, .alt = false, .logo = true},
      alt{.ctrl = false, .shift = false, .alt = true, .logo = false};
  // Sets only the kind, block and text and leaves the positions at their defaults, so an edit that
  // filled in positions needlessly would not compare equal.
  auto edit_of = [](Kind kind, std::uint32_t block = 0, std::string text = {}) {
    NativeKeyEdit e;
    e.kind = kind;
    e.block = block;
    e.text = std::move(text);
    return e;
  };
  auto removal = [&](TextPosition from, TextPosition to) {
    NativeKeyEdit e = edit_of(Kind::remove);
    e.from = from;
    e.to = to;
    return e;
  };
  auto at = [](std::uint32_t block, std::uint32_t offset) { return TextPosition{block, offset, true}; };
  auto in_block = [&](std::uint32_t block, std::uint32_t from, std::uint32_t to) {
    return removal({block, from, true}, {block, to, true});
  };
  // An empty edit means the key goes to the host. An edit of kind none is different: the key is
  // taken here but changes nothing.
  struct Case {
    const char* what;
    TextPosition anchor, caret;
    BoardKeyRecord key;
    BoardModifiers mods;
    std::optional<NativeKeyEdit> edit;
    bool single_line = false;
  };
  const BoardKeyRecord backspace{"Backspace", "Backspace", std::nullopt}, del{"Delete", "Delete", std::nullopt},
      enter{"Enter", "Enter", "\r"};
  // Ctrl or Logo makes Backspace and Delete work by words. From 10, Backspace skips three spaces
  // to 7 and then "bar" to 4; from 3, Delete skips the space to 4 and then "bar" to 7. At a
  // paragraph's edge they join paragraphs instead, and at the text's ends they do nothing. A
  // selection is removed whole. Alt does not stop a letter from being typed, but Ctrl sends it to
  // the host, as control characters and Enter on a single line go too.
  const std::vector<Case> cases{
      {"a letter", at(1, 2), at(1, 2), {"KeyQ", "й", "й"}, none, edit_of(Kind::insert, 0, "й"), false},
      {"a letter with Alt", at(1, 2), at(1, 2), {"KeyA", "a", "a"}, alt, edit_of(Kind::insert, 0, "a"), false},
      {"Ctrl+A", at(1, 2), at(1, 2), {"KeyA", "a", "a"}, ctrl, std::nullopt, false},
      {"a control character", at(1, 2), at(1, 2), {"Tab", "Tab", "\t"}, none, std::nullopt, false},
      {"a C1 control", at(1, 2), at(1, 2), {"", "", "\u0085"}, none, std::nullopt, false},
      {"Backspace over a selection", at(1, 1), at(1, 5), backspace, none, in_block(1, 1, 5), false},
      {"Delete over a selection across paragraphs", at(0, 1), at(1, 2), del, none,
       removal({0, 1, true}, {1, 2, true}), false},
      {"Backspace after a surrogate pair", at(0, 3), at(0, 3), backspace, none, in_block(0, 1, 3), false},
      {"Backspace at a paragraph's start", at(1, 0), at(1, 0), backspace, none,
       edit_of(Kind::merge_previous, 1), false},
      {"Backspace at the text's start", at(0, 0), at(0, 0), backspace, ctrl, edit_of(Kind::none), false},
      {"Ctrl+Backspace after a word and three spaces", at(1, 10), at(1, 10), backspace, ctrl, in_block(1, 4, 10), false},
      {"Logo+Backspace inside a word", at(1, 6), at(1, 6), backspace, logo, in_block(1, 4, 6), false},
      {"Delete before a surrogate pair", at(0, 1), at(0, 1), del, none, in_block(0, 1, 3), false},
      {"Delete at a paragraph's end", at(1, 10), at(1, 10), del, ctrl, edit_of(Kind::merge_next, 1), false},
      {"Delete at the text's end", at(2, 1), at(2, 1), del, none, edit_of(Kind::none), false},
      {"Ctrl+Delete before a word", at(1, 3), at(1, 3), del, ctrl, in_block(1, 3, 7), false},
      {"Enter", at(1, 1), at(1, 3), enter, none, edit_of(Kind::split), false},
      {"Enter on a single line", at(1, 1), at(1, 1), enter, none, std::nullopt, true},
      {"an arrow key", at(1, 1), at(1, 1), {"ArrowLeft", "ArrowLeft", std::nullopt}, none, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Each case works on its own copy, so no caret or single-line setting carries over to the
    // next.
    core::TextEditSnapshot edit = base;
    edit.anchor = c.anchor;
    edit.caret = c.caret;
    edit.single_line = c.single_line;
    EXPECT_EQ(native_key_edit(edit, c.key, c.mods), c.edit) << c.what;
  }
}

}  // namespace
}  // namespace tarvel::desktop::board
