/*
 * Exercises the select tool from its fixed record and options to its per-frame update and its use
 * through the tool manager. Update works on state shared with the board: the selection, the
 * editing list and the overlays, from which it decides whether selection chrome or a text frame
 * has to be rebuilt. Other tests cover named entries in the tool state, drag kind bytes, preview
 * digests and the ending of edits on deactivation. Where a test checks that something changed or
 * stayed put, it first sets a known starting value.
 */
#include <gtest/gtest.h>

#include <map>

#include "select_fixture.hpp"
#include "tarvel/core/tools/handle_edit_preview.hpp"
#include "tarvel/core/tools/tool_manager.hpp"
#include "tarvel/renderer/tools/select_state.hpp"
#include "tarvel/renderer/tools/select_tool.hpp"

namespace tarvel::renderer::tools {
namespace {

using nlohmann::json;
using testing::SelectBoard;
using V = std::vector<Entity>;

TEST(SelectToolRecord, HandlerOperations) {
  SelectTool tool;
  EXPECT_EQ(tool.id(), "select");
  EXPECT_EQ(tool.icon(), "");
  EXPECT_EQ(tool.shortcut(), "KeyV");
  EXPECT_FALSE(tool.lasso);
  // The type-erased reference must lead back to the same object, so callers can cast it and reach
  // the tool's own fields.
  EXPECT_EQ(dynamic_cast<SelectTool*>(&tool.as_any_mut()), &tool);
  SelectBoard board;
  board.state.set_cursor(core::Cursor::named(core::CursorKind::move));
  auto ctx = board.ctx();
  tool.activate(ctx);
  EXPECT_EQ(board.state.cursor, core::Cursor::named(core::CursorKind::move)) << "activation does nothing";
}

// lasso_before lets a case start with lasso on, so an ignored option can be told apart from one
// that switches it off.
struct OptionCase {
  std::string name;
  bool lasso_before;
  json options;
  bool lasso;
  std::string user;
  std::string display;
};

class SelectOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(SelectOptions, Apply) {
  const auto& c = GetParam();
  SelectTool tool;
  tool.lasso = c.lasso_before;
  // Non-empty starting values reveal an option that clears or overwrites a field it was not given.
  tool.author_user_id = "old";
  tool.author_display_name = "Old";
  tool.apply_options(c.options);
  EXPECT_EQ(tool.lasso, c.lasso);
  EXPECT_EQ(tool.author_user_id, c.user);
  EXPECT_EQ(tool.author_display_name, c.display);
}

// The user id is kept exactly as sent, surrounding spaces included, while the display name is
// trimmed at both ends, Unicode spaces too; inner spaces survive, and a name of spaces alone
// becomes empty. A byte that is not valid UTF-8 is kept rather than dropped. Options that are not
// an object, or a mode that is not a string, change nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectOptions,
    ::testing::Values(
        OptionCase{"Lasso", false, {{"selectionMode", "lasso"}}, true, "old", "Old"},
        OptionCase{"RectTurnsLassoOff", true, {{"selectionMode", "rect"}}, false, "old", "Old"},
        OptionCase{"NotAStringLeavesIt", true, {{"selectionMode", 5}}, true, "old", "Old"},
        OptionCase{"UserIdUnchanged", false, {{"authorUserId", "  u 1 "}}, false, "  u 1 ", "Old"},
        OptionCase{"DisplayNameTrimmed", false, {{"authorDisplayName", "  Анна  "}}, false, "old", "Анна"},
        OptionCase{"UnicodeSpacesTrimmed", false, {{"authorDisplayName", "\u00a0\u3000Анна Ли\u2003\t\n"}}, false, "old",
                   "Анна Ли"},
        OptionCase{"OnlySpaces", false, {{"authorDisplayName", " \u00a0 "}}, false, "old", ""},
        OptionCase{"BrokenUtf8StaysPut", false, {{"authorDisplayName", std::string(" \xff ")}}, false, "old", "\xff"},
        OptionCase{"NotAnObject", true, json::array({1}), true, "old", "Old"}),
    [](const auto& info) { return info.param.name; });

TEST(SelectNamedEntries, DragTextureReadyIsNoRedrawRequest) {
  core::ToolState state;
  // Cleared by hand so that the two setters can be compared: storing the texture flag leaves it
  // false, storing a handle preview sets it.
  state.changed = false;
  set_select_drag_texture_ready(state);
  EXPECT_FALSE(state.changed);
  ASSERT_TRUE(state.named<bool>(kSelectDragTextureReadyKey));
  EXPECT_TRUE(*state.named<bool>(kSelectDragTextureReadyKey));

  // The first two fields reach Entity in swapped order: 3, 9 in the preview becomes Entity(9, 3).
  core::set_handle_edit_preview(state, core::HandleEditPreview{3, 9, 0x0102, 1.5f, 2.5f});
  EXPECT_TRUE(state.changed);
  EXPECT_EQ(core::get_handle_edit_preview(state)->entity(), Entity(9, 3));
  EXPECT_FALSE(get_select_frame_cache(state));
}

// A resize kind's byte is its handle number, so resize(3) is 3 and differs from resize(4). The
// other kinds start at 8, above the highest resize number tried here, 7.
TEST(DragKinds, BytesAndEquality) {
  EXPECT_EQ(DragKind::resize(3).value, 3);
  EXPECT_EQ(DragKind::none().value, 8);
  EXPECT_EQ(DragKind::move().value, 9);
  EXPECT_EQ(DragKind::rotate().value, 11);
  EXPECT_NE(DragKind::resize(3), DragKind::resize(4));
  EXPECT_TRUE(DragKind::resize(7).is_resize());
  EXPECT_FALSE(DragKind::move().is_resize());
}

struct DigestCase {
  std::string name;
  json preview;
  std::string digest;
};

class Digest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Digest, OfOnePreview) { EXPECT_EQ(select_preview_digest("u1", GetParam().preview), GetParam().digest); }

// The letters t, h and o report whether the key is present, not whether it holds anything: null
// transforms give t1 and an empty overlays array gives o1. A mode that is missing or not a string
// reads as cursor.
INSTANTIATE_TEST_SUITE_P(
    Cases, Digest,
    ::testing::Values(DigestCase{"MoveWithOverlays", {{"mode", "move"}, {"overlays", json::array()}}, "u1:move:t0:h0:o1"},
                      DigestCase{"Empty", json::object(), "u1:cursor:t0:h0:o0"},
                      DigestCase{"ModeNotAString", {{"mode", 3}, {"transforms", nullptr}}, "u1:cursor:t1:h0:o0"},
                      DigestCase{"Everything",
                                 {{"mode", "handle"}, {"transforms", {}}, {"handle_edit", {}}, {"overlays", {}}},
                                 "u1:handle:t1:h1:o1"}),
    [](const auto& info) { return info.param.name; });

TEST(Digest, StepsOverAMapAndEnds) {
  const std::map<std::string, json> previews{{"a", {{"mode", "rotate"}}}, {"b", json::object()}};
  // A named iterator is needed because each call advances it by one entry. The map's key order
  // makes a come before b, and at the end the result is nullopt instead of a digest.
  auto at = previews.begin();
  EXPECT_EQ(select_state_digest(at, previews.end()), "a:rotate:t0:h0:o0");
  EXPECT_EQ(select_state_digest(at, previews.end()), "b:cursor:t0:h0:o0");
  EXPECT_EQ(select_state_digest(at, previews.end()), std::nullopt);
}

TEST(SelectDeactivate, EndsTheLaterEditFirstAndKeepsTheState) {
  SelectBoard board;
  const Entity first = board.box(0, 0, 1, 1);
  const Entity second = board.box(0, 0, 1, 1);
  // Edits are ended from the back of this list, so the log is expected to show second before
  // first.
  board.state.editing = {first, second};
  SelectTool tool;
  tool.state.pressed = true;
  tool.state.marquee = MarqueeKind::lasso;
  auto ctx = board.ctx();
  tool.deactivate(ctx);
  EXPECT_EQ(board.log, (std::vector<std::string>{"end " + std::to_string(second.index()),
                                                  "end " + std::to_string(first.index())}));
  EXPECT_TRUE(board.state.editing.empty());
  EXPECT_TRUE(tool.state.pressed) << "an armed press survives a tool switch as data";
  EXPECT_EQ(tool.state.marquee, MarqueeKind::lasso);
}

class SelectUpdate : public ::testing::Test {
 protected:
  // Lists overlay kinds in their stored order. In these tests 7 is a guide line, 14 a text edit
  // frame and 6 the rebuilt selection chrome.
  std::vector<std::uint8_t> kinds() const {
    std::vector<std::uint8_t> out;
    for (const auto& item : board.state.overlays) out.push_back(core::overlay_kind(item));
    return out;
  }
  // Runs one frame with a fresh context. Every call also checks that an update by itself emits no
  // host event and does not claim input.
  void update() {
    auto ctx = board.ctx();
    const core::ToolResponse r = tool.update(ctx);
    EXPECT_TRUE(r.host_events.empty());
    EXPECT_FALSE(r.consumed);
  }
  SelectBoard board;
  SelectTool tool;
};

TEST_F(SelectUpdate, RebuildsTheChromeOnlyWhenItIsMissing) {
  const Entity a = board.box(0, 0, 10, 10);
  board.select({a});
  update();
  EXPECT_EQ(kinds(), (std::vector<std::uint8_t>{6}));
  // A lone guide line is enough to count as existing overlays, so the missing frame is not added
  // beside it.
  board.state.overlays = {core::GuideLine{}};
  update();
  EXPECT_EQ(kinds(), (std::vector<std::uint8_t>{7})) << "overlays exist and no plugin asks";
  // Once the plugin reports a change, the rebuild replaces the list: the guide line goes and only
  // kind 6 is left.
  board.descriptor->chrome_changed = true;
  update();
  EXPECT_EQ(kinds(), (std::vector<std::uint8_t>{6}));
}

TEST_F(SelectUpdate, AConnectorOnlySelectionGetsNoChrome) {
  board.kind("line").connector = true;
  // The selection is not empty and there are no overlays, which would bring up chrome for a box;
  // the connector flag alone prevents it.
  board.select({board.spawn("line", Transform{}, BoundingBox{0, 0, 10, 10})});
  update();
  EXPECT_TRUE(board.state.overlays.empty());
}

TEST_F(SelectUpdate, EditingInsideANonSelectableParentClearsTheChrome) {
  const Entity parent = board.box(0, 0, 10, 10);
  (void)board.world.insert(parent, core::NonSelectable{});
  const Entity child = board.box(0, 0, 5, 5);
  board.child_of(child, parent);
  board.select({child});
  board.state.editing = {child};
  // Starts with a frame in place, so the test proves that update removes chrome and does not
  // merely skip building it.
  board.state.overlays = {core::SelectionFrameItem{}};
  update();
  EXPECT_TRUE(board.state.overlays.empty());
}

// The group is edited but not selected at first, so only the text frame appears. Its size spans
// both members: x from 0 to 20 + 10 = 30, and height 10.
TEST_F(SelectUpdate, AnEditedGroupShowsItsTextFrameOnce) {
  const Entity m1 = board.box(0, 0, 10, 10);
  const Entity m2 = board.box(20, 0, 10, 10);
  const Entity g = board.group({m1, m2});
  board.state.editing = {g};
  board.state.changed = false;
  update();
  ASSERT_EQ(kinds(), (std::vector<std::uint8_t>{14}));
  EXPECT_EQ(std::get<core::TextEditFrame>(board.state.overlays[0]), (core::TextEditFrame{0, 0, 0, 30, 10}));
  EXPECT_TRUE(board.state.changed);
  update();
  update();
  EXPECT_EQ(kinds(), (std::vector<std::uint8_t>{14})) << "frames do not pile up";

  // With the group selected the chrome is rebuilt each frame while text is edited.
  board.select({g});
  update();
  // The order matters: the text frame follows the rebuilt chrome, and there is still just one of
  // each.
  EXPECT_EQ(kinds(), (std::vector<std::uint8_t>{6, 14}));
}

TEST(SelectInManager, TheToolSwitchesThroughTheManager) {
  SelectBoard board;
  core::ToolManager manager;
  // Ownership moves to the manager, so from here on the tool is reached by its id. It must be
  // registered before it can be made active.
  manager.register_tool(std::make_unique<SelectTool>());
  EXPECT_TRUE(manager.set_active_tool("select", board.world, board.behaviors, &board.registry, &board.plugins));
  EXPECT_EQ(manager.active(), "select");
  EXPECT_TRUE(manager.update(board.world, board.behaviors).host_events.empty());
}

}  // namespace
}  // namespace tarvel::renderer::tools
