/*
 * Drives the select tool's inline text editing against a small board and checks what it leaves
 * behind. One part starts an edit at the pointer and compares the response, the editing list, the
 * selection and the calls logged by the board. Another ends the active edit and follows the list
 * of ended entities kept in the world resources. The last turns "textScroll" click actions into a
 * request component on the addressed entity. Callbacks in the case tables receive the board or its
 * entities, because those exist only once a test is running.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "select_fixture.hpp"
#include "tarvel/core/tools/ended_edit_list.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/tools/text_edit.hpp"

namespace tarvel::renderer::tools {
namespace {

using nlohmann::json;
using testing::SelectBoard;

// Reads the string under "reason" from every host event in emission order, so a comparison checks
// the order of events as well as their content.
std::vector<std::string> reasons(const core::ToolResponse& r) {
  std::vector<std::string> out;
  for (const auto& e : r.host_events) out.push_back(e.payload->get()["reason"].get<std::string>());
  return out;
}

// The board log names entities by index alone, so expected lines are built from the index and not
// from the full entity bits.
std::string idx(Entity e) { return std::to_string(e.index()); }

// The board of every double-click case: a shape (0, 0)-(100, 100) with a
// text label child at (10, 10)-(30, 20), and a text box (200, 0)-(300, 50).
struct TextBoard : SelectBoard {
  // Neither text flag is set for plain, which lies at (400, 0)-(450, 50), clear of the others, so
  // a pointer there meets an element without text.
  Entity shape, label, text_box, plain;
  TextBoard() {
    kind("label").text = true;
    kind("text").text = true;
    shape = box(0, 0, 100, 100);
    // The label's origin is (10, 10), so the pointer at (15, 12) used below reaches it as local
    // 5,2 while also lying inside the shape.
    label = spawn("label", Transform{10, 10, 1, 1, 0, 0}, BoundingBox{0, 0, 20, 10});
    child_of(label, shape);
    text_box = spawn("text", Transform{200, 0, 1, 1, 0, 0}, BoundingBox{0, 0, 100, 50});
    plain = box(400, 0, 50, 50);
  }
};

// The expectations are functions evaluated after the edit has begun, since entity indices and the
// group made in setup are unknown when the table is built.
struct DoubleClickCase {
  std::string name;
  std::function<void(TextBoard&)> setup;  // points the pointer, arranges the board
  std::function<std::vector<Entity>(TextBoard&)> editing;
  std::function<std::vector<Entity>(TextBoard&)> selection;
  std::vector<std::string> reasons;
  std::function<std::vector<std::string>(TextBoard&)> log;
  // Stays true in the lock cases although nothing is edited there; it is false where no text lies
  // under the pointer.
  bool consumed = true;
};

class DoubleClick : public ::testing::TestWithParam<DoubleClickCase> {};

TEST_P(DoubleClick, EntersInlineEditing) {
  const auto& c = GetParam();
  TextBoard board;
  // Setup has to come before the call, because the pointer, locks, selection and running edit it
  // arranges are the input under test.
  c.setup(board);
  core::ToolResponse response;
  auto ctx = board.ctx();
  begin_text_edit_at_pointer(response, ctx);
  EXPECT_EQ(response.consumed, c.consumed);
  EXPECT_EQ(board.state.editing, c.editing(board));
  EXPECT_EQ(board.state.selection, c.selection(board));
  EXPECT_EQ(reasons(response), c.reasons);
  EXPECT_EQ(board.log, c.log(board));
}

using V = std::vector<Entity>;
using L = std::vector<std::string>;

// The final lambda names the tests after the cases, so names must be unique and use only
// characters gtest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DoubleClick,
    ::testing::Values(
        DoubleClickCase{"TextChildOfANonSelectableParent",
                        [](TextBoard& b) {
                          (void)b.world.insert(b.shape, core::NonSelectable{});
                          // The parent cannot be selected, so the selection lands on the label
                          // itself and toolbar_hide is the only event. With a selectable parent,
                          // as in the next case, the shape is selected and interactive_changed is
                          // reported instead.
                          b.point_at(15, 12);
                        },
                        [](TextBoard& b) { return V{b.label}; }, [](TextBoard& b) { return V{b.label}; },
                        {"toolbar_hide"},
                        [](TextBoard& b) { return L{"begin " + idx(b.label) + " 5,2", "pointer " + idx(b.label) + " 5,2"}; }},
        DoubleClickCase{"TextChildOfAShapeSelectsTheShape", [](TextBoard& b) { b.point_at(15, 12); },
                        [](TextBoard& b) { return V{b.label}; }, [](TextBoard& b) { return V{b.shape}; },
                        {"interactive_changed"},
                        [](TextBoard& b) { return L{"begin " + idx(b.label) + " 5,2", "pointer " + idx(b.label) + " 5,2"}; }},
        DoubleClickCase{"TextChildOfAGroupedShapeSelectsTheGroup",
                        [](TextBoard& b) {
                          // Grouping moves the selection one level further up, from the shape to
                          // its group, while the edited entity remains the label.
                          b.group({b.shape});
                          b.point_at(15, 12);
                        },
                        [](TextBoard& b) { return V{b.label}; },
                        [](TextBoard& b) { return V{b.world.get<core::GroupMember>(b.shape)->group}; },
                        {"interactive_changed"},
                        [](TextBoard& b) { return L{"begin " + idx(b.label) + " 5,2", "pointer " + idx(b.label) + " 5,2"}; }},
        DoubleClickCase{"UnselectedTextBox", [](TextBoard& b) { b.point_at(250, 20); },
                        [](TextBoard& b) { return V{b.text_box}; }, [](TextBoard& b) { return V{b.text_box}; },
                        {"toolbar_show", "interactive_changed"},
                        [](TextBoard& b) { return L{"begin " + idx(b.text_box) + " 50,20", "pointer " + idx(b.text_box) + " 50,20"}; }},
        DoubleClickCase{"SelectedTextBoxReportsOnlyTheEdit",
                        [](TextBoard& b) {
                          // Selecting the box beforehand removes toolbar_show from the expected
                          // events; compare the unselected case above, which reports both. The
                          // pointer is local 50,20 because the box starts at x = 200.
                          b.select({b.text_box});
                          b.point_at(250, 20);
                        },
                        [](TextBoard& b) { return V{b.text_box}; }, [](TextBoard& b) { return V{b.text_box}; },
                        {"interactive_changed"},
                        [](TextBoard& b) { return L{"begin " + idx(b.text_box) + " 50,20", "pointer " + idx(b.text_box) + " 50,20"}; }},
        DoubleClickCase{"ElementWithoutText", [](TextBoard& b) { b.point_at(420, 20); }, [](TextBoard&) { return V{}; },
                        [](TextBoard&) { return V{}; }, {}, [](TextBoard&) { return L{}; }, false},
        DoubleClickCase{"EmptyCanvas", [](TextBoard& b) { b.point_at(-500, -500); }, [](TextBoard&) { return V{}; },
                        [](TextBoard&) { return V{}; }, {}, [](TextBoard&) { return L{}; }, false},
        DoubleClickCase{"AlreadyEditingEditsTheSameElementAgain",
                        [](TextBoard& b) {
                          b.select({b.plain});
                          // A running edit wins over the hit test. The pointer is converted
                          // against the edited box, giving 15 - 200 = -185 and 12 - 0 = 12, and
                          // the selection stays on plain.
                          b.state.editing = {b.text_box};
                          b.point_at(15, 12);  // over the label, which is ignored
                        },
                        [](TextBoard& b) { return V{b.text_box}; }, [](TextBoard& b) { return V{b.plain}; },
                        {"toolbar_show"},
                        [](TextBoard& b) { return L{"begin " + idx(b.text_box) + " -185,12", "pointer " + idx(b.text_box) + " -185,12"}; }},
        DoubleClickCase{"HeldByAnotherParticipant",
                        [](TextBoard& b) {
                          // A lock held by another user blocks the edit: no selection, no event
                          // and no logged call, yet the response is still consumed.
                          b.world.resources().insert(RemoteLocks{{{b.text_box, "u2"}}});
                          b.point_at(250, 20);
                        },
                        [](TextBoard&) { return V{}; }, [](TextBoard&) { return V{}; }, {},
                        [](TextBoard&) { return L{}; }},
        DoubleClickCase{"ChildWhoseShapeIsHeld",
                        [](TextBoard& b) {
                          // The lock sits on the parent only, which is enough to refuse editing
                          // its label child.
                          b.world.resources().insert(RemoteLocks{{{b.shape, "u2"}}});
                          b.point_at(15, 12);
                        },
                        [](TextBoard&) { return V{}; }, [](TextBoard&) { return V{}; }, {},
                        [](TextBoard&) { return L{}; }}),
    [](const auto& info) { return info.param.name; });

// The guide line pushed beforehand must disappear, leaving a single overlay of kind 6. The size is
// asserted first because the next line indexes element 0.
TEST(DoubleClickChrome, AChildEditClearsTheOverlaysAndRebuildsTheSelectedFrame) {
  TextBoard board;
  board.select({board.shape});
  board.state.push_overlay(core::GuideLine{});
  board.point_at(15, 12);
  core::ToolResponse response;
  auto ctx = board.ctx();
  begin_text_edit_at_pointer(response, ctx);
  ASSERT_EQ(board.state.overlays.size(), 1u);
  EXPECT_EQ(core::overlay_kind(board.state.overlays[0]), 6);
}

TEST(EndTextEdit, OnlyTheActiveEditorEndsAndIsRecorded) {
  TextBoard board;
  // Two children of the text box: this one is of a kind flagged as text, the other is not, so only
  // this one should appear in the log when the box stops being edited.
  const Entity sub = board.spawn("label", Transform{}, BoundingBox{0, 0, 1, 1});
  const Entity untexted = board.box(0, 0, 1, 1);
  board.child_of(sub, board.text_box);
  board.child_of(untexted, board.text_box);
  auto ctx = board.ctx();

  // With an empty editing list the call must have no effect, and must not create an empty list
  // resource either.
  select_end_text_edit(ctx);
  EXPECT_TRUE(board.log.empty());
  EXPECT_FALSE(board.world.resources().contains<core::EndedEditList>()) << "nothing ended, no list";

  // The last entry is the active editor. Ending it logs the text child first and then the box;
  // only the box is recorded, and the label remains in the editing list.
  board.state.editing = {board.label, board.text_box};
  select_end_text_edit(ctx);
  EXPECT_EQ(board.log, (L{"end " + idx(sub), "end " + idx(board.text_box)}));
  EXPECT_EQ(board.state.editing, (V{board.label}));
  ASSERT_TRUE(board.world.resources().contains<core::EndedEditList>());
  EXPECT_EQ(board.world.resources().get<core::EndedEditList>()->entities, (V{board.text_box}));

  // The label is now last, so a second call ends it. It is appended after the box, which shows
  // that entries accumulate across calls.
  select_end_text_edit(ctx);
  EXPECT_EQ(board.world.resources().get<core::EndedEditList>()->entities, (V{board.text_box, board.label}));
}

struct ScrollCase {
  std::string name;
  std::string action;
  // Returning nullopt means the action is sent with no payload at all, which differs from a
  // payload lacking a key.
  std::function<std::optional<json>(Entity live, Entity dead)> payload;
  bool handled;
  // nullopt means no request component may appear on the live element. This is independent of
  // handled, which stays true for a textScroll action with an unusable payload.
  std::optional<float> delta;  // the request the live element gets
};

class TextScroll : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(TextScroll, Action) {
  const auto& c = GetParam();
  SelectBoard board;
  const Entity live = board.box(0, 0, 1, 1);
  // Despawned before the action is applied, so its bits name an entity that no longer exists.
  const Entity dead = board.box(0, 0, 1, 1);
  (void)board.world.world_despawn(dead);
  core::ClickAction action{c.action, std::nullopt};
  if (auto p = c.payload(live, dead)) action.payload = *p;
  EXPECT_EQ(apply_text_scroll_action(board.world, action), c.handled);
  const auto* request = board.world.get<core::TextScrollRequest>(live);
  // Presence is asserted before the value is read, so an unexpected or missing request stops the
  // test here.
  ASSERT_EQ(request != nullptr, c.delta.has_value());
  if (request) {
    EXPECT_EQ(request->delta, *c.delta);
  }
}

// A missing or non-numeric delta counts as 0, and 1e300, too large for a float, becomes the
// largest finite float. An entity that is absent, negative, despawned or given as a bare index
// instead of its full bits yields no request, but the action still counts as handled. Only a
// different action name is left unhandled.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextScroll,
    ::testing::Values(
        ScrollCase{"DeltaAndEntity", "textScroll", [](Entity e, Entity) { return json{{"delta", 40}, {"entity", e.to_bits()}}; }, true, 40.0f},
        ScrollCase{"NoDeltaIsZero", "textScroll", [](Entity e, Entity) { return json{{"entity", e.to_bits()}}; }, true, 0.0f},
        ScrollCase{"DeltaNotANumber", "textScroll", [](Entity e, Entity) { return json{{"delta", "4"}, {"entity", e.to_bits()}}; }, true, 0.0f},
        ScrollCase{"HugeDeltaSaturates", "textScroll", [](Entity e, Entity) { return json{{"delta", 1e300}, {"entity", e.to_bits()}}; }, true,
                   std::numeric_limits<float>::max()},
        ScrollCase{"NoEntity", "textScroll", [](Entity, Entity) { return json{{"delta", 40}}; }, true, std::nullopt},
        ScrollCase{"NoPayload", "textScroll", [](Entity, Entity) { return std::optional<json>{}; }, true, std::nullopt},
        ScrollCase{"GenerationZero", "textScroll", [](Entity e, Entity) { return json{{"entity", e.index()}}; }, true, std::nullopt},
        ScrollCase{"EntityGone", "textScroll", [](Entity, Entity d) { return json{{"delta", 3}, {"entity", d.to_bits()}}; }, true, std::nullopt},
        ScrollCase{"NegativeEntity", "textScroll", [](Entity, Entity) { return json{{"entity", -1}}; }, true, std::nullopt},
        ScrollCase{"OtherAction", "open", [](Entity e, Entity) { return json{{"delta", 40}, {"entity", e.to_bits()}}; }, false, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(TextScroll, AReplacedRequest) {
  SelectBoard board;
  const Entity e = board.box(0, 0, 1, 1);
  (void)board.world.insert(e, core::TextScrollRequest{5});
  // The new delta overwrites the pending one: after 5 and then -2.5 the request holds -2.5, not
  // the sum 2.5. It also shows that negative and fractional deltas pass through unchanged.
  apply_text_scroll_action(board.world, core::ClickAction{"textScroll", json{{"delta", -2.5}, {"entity", e.to_bits()}}});
  EXPECT_EQ(board.world.get<core::TextScrollRequest>(e)->delta, -2.5f);
}

}  // namespace
}  // namespace tarvel::renderer::tools
