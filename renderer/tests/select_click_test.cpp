/*
 * Checks what one press on an element does to the selection, the armed drag, the cursor and the
 * emitted events. Each ClickCase builds its situation on a fresh ClickBoard and answers a Press,
 * which the single test body passes to select_click_element. The body then compares the board's
 * selection and SelectState, and the events in the response, with the case. Expectations are
 * functions of the board, because the entities they name do not exist until the test body has
 * built one. The cases go from plain elements and groups to table cells, whose owner takes part in
 * the decision.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "select_fixture.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/tools/click.hpp"

namespace tarvel::renderer::tools {
namespace {

using testing::SelectBoard;
using V = std::vector<Entity>;

// Two boxes a and b, a group g of one member m, and a table of four 10 x 10
// cells c[0] (0, 100), c[1] (10, 100), c[2] (0, 110), c[3] (10, 110).
struct ClickBoard : SelectBoard {
  Entity a, b, m, g, table;
  Entity extra;  // made by a case
  std::array<Entity, 4> c;
  ClickBoard() {
    a = box(0, 0, 10, 10);
    b = box(20, 0, 10, 10);
    m = box(40, 0, 10, 10);
    // A press on m is expected to resolve to g, so cases that need a plain element use a or b.
    g = group({m});
    for (int i = 0; i < 4; ++i) {
      c[i] = spawn("cell", Transform{float(i % 2) * 10, 100 + float(i / 2) * 10, 1, 1, 0, 0}, BoundingBox{0, 0, 10, 10});
    }
    // The type name "table" matters: owner_entity of the "cell" kind answers the group only if its
    // EntityType is "table". With another name the cells would have no owner and the cell cases
    // would lose their meaning.
    table = group({c[0], c[1], c[2], c[3]}, "table");
  }
};

// What setup hands back: the entity under the pointer and the keys held. The rest of the starting
// state is left in the board.
struct Press {
  Entity entity;
  core::KeyModifiers mods;
};

constexpr core::KeyModifiers kPlain{};
// The flags are set by position, so reordering the fields of KeyModifiers would silently change
// which key these constants hold.
constexpr core::KeyModifiers kShift{true, false, false, false};
constexpr core::KeyModifiers kCtrl{false, true, false, false};
constexpr core::KeyModifiers kMeta{false, false, false, true};

struct ClickCase {
  std::string name;
  // Runs first and may change the board, its kinds and its select_state before the press.
  std::function<Press(ClickBoard&)> setup;
  std::function<V(ClickBoard&)> selection;
  // The "reason" of each selection event in order of emission; an empty list means that no event
  // may be sent. In these cases toolbar_show goes with a changed selection that is not empty, and
  // toolbar_hide with an armed move or an emptied selection. When both occur, the hide comes
  // first.
  std::vector<std::string> reasons;
  DragKind drag;
  std::string cursor;
  // Defaults to nothing stored, so a case that leaves this out still checks that no selection is
  // put off to the release.
  std::function<std::optional<Entity>(ClickBoard&)> select_on_release = [](ClickBoard&) { return std::nullopt; };
  // The anchor expected after the press, not before it; a case sets the earlier one in setup.
  std::function<std::optional<Entity>(ClickBoard&)> last_clicked = [](ClickBoard&) { return std::nullopt; };
};

class ClickSelection : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickSelection, Rules) {
  const auto& c = GetParam();
  ClickBoard board;
  // Setup comes before ctx(), so the context is made from a board that already has its kinds,
  // locks and selection.
  const Press press = c.setup(board);
  core::ToolResponse response;
  auto ctx = board.ctx();
  select_click_element(response, ctx, board.select_state, press.mods, 7, 8, press.entity);

  EXPECT_TRUE(response.consumed);
  // Vector equality also fixes the order: added entities are expected after those already
  // selected.
  EXPECT_EQ(board.state.selection, c.selection(board));
  std::vector<std::string> reasons;
  for (const auto& e : response.host_events) {
    EXPECT_EQ(e.name, "selection");
    reasons.push_back(e.payload->get()["reason"].get<std::string>());
  }
  EXPECT_EQ(reasons, c.reasons);
  EXPECT_EQ(core::cursor_css_name(board.state.cursor), c.cursor);
  const SelectState* stored = &board.select_state;
  EXPECT_EQ(stored->drag, c.drag);
  EXPECT_EQ(stored->select_on_release, c.select_on_release(board));
  EXPECT_EQ(stored->last_clicked, c.last_clicked(board));
  // The press position is checked for an armed move only. For other outcomes the test leaves these
  // two fields open. The 7 and 8 are the screen coordinates passed in above.
  if (c.drag.is_move()) {
    EXPECT_EQ(stored->press_screen, (std::pair{7.0f, 8.0f}));
    EXPECT_TRUE(stored->pressed_on_element);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClickSelection,
    ::testing::Values(
        ClickCase{"HeldByAnotherParticipant",
                  [](ClickBoard& b) {
                    // b is selected beforehand to show that a refused press on a neither clears
                    // nor replaces the selection.
                    b.select({b.b});
                    b.world.resources().insert(RemoteLocks{{{b.a, "u2"}}});
                    return Press{b.a, kPlain};
                  },
                  [](ClickBoard& b) { return V{b.b}; }, {}, DragKind::none(), "not-allowed"},
        ClickCase{"MemberSelectsItsGroupAndArmsItsMove", [](ClickBoard& b) { return Press{b.m, kPlain}; },
                  [](ClickBoard& b) { return V{b.g}; }, {"toolbar_hide", "toolbar_show"}, DragKind::move(), "grabbing"},
        ClickCase{"PlainOnTheSelectionKeepsIt",
                  [](ClickBoard& b) {
                    // The selection must not shrink to a, or a drag that starts on one of several
                    // selected elements would leave the others behind.
                    b.select({b.a, b.b});
                    return Press{b.a, kPlain};
                  },
                  [](ClickBoard& b) { return V{b.a, b.b}; }, {"toolbar_hide"}, DragKind::move(), "grabbing"},
        ClickCase{"PlainOnALockedSelectionArmsNothing",
                  [](ClickBoard& b) {
                    (void)b.world.insert(b.a, core::Locked{});
                    // The selection does not change and a lock rules out a move, so there is
                    // nothing to report.
                    b.select({b.a});
                    return Press{b.a, kPlain};
                  },
                  [](ClickBoard& b) { return V{b.a}; }, {}, DragKind::none(), "default", [](ClickBoard&) { return std::nullopt; },
                  [](ClickBoard&) { return std::nullopt; }},
        ClickCase{"PlainOnALockedElementSelectsWithoutMove",
                  [](ClickBoard& b) {
                    (void)b.world.insert(b.a, core::Locked{});
                    // A lock stops the move but not the selecting, hence toolbar_show without
                    // toolbar_hide.
                    return Press{b.a, kPlain};
                  },
                  [](ClickBoard& b) { return V{b.a}; }, {"toolbar_show"}, DragKind::none(), "default"},
        ClickCase{"PlainOnAnUnselectableKind",
                  [](ClickBoard& b) {
                    // Being unselectable does not stop a direct press from selecting the element
                    // here; it keeps the move from being armed.
                    b.kind("pinned").selectable = false;
                    b.extra = b.spawn("pinned", Transform{}, BoundingBox{0, 0, 5, 5});
                    return Press{b.extra, kPlain};
                  },
                  [](ClickBoard& b) { return V{b.extra}; },
                  {"toolbar_show"}, DragKind::none(), "default"},
        ClickCase{"ShiftAddsWithoutMove",
                  [](ClickBoard& b) {
                    b.select({b.a});
                    return Press{b.b, kShift};
                  },
                  [](ClickBoard& b) { return V{b.a, b.b}; }, {"toolbar_show"}, DragKind::none(), "default"},
        ClickCase{"ShiftOnTheSelectionMovesAll",
                  [](ClickBoard& b) {
                    // Shift on an element that is already selected does not remove it, unlike ctrl
                    // or meta; it arms the move of the whole selection.
                    b.select({b.a, b.b});
                    return Press{b.a, kShift};
                  },
                  [](ClickBoard& b) { return V{b.a, b.b}; }, {"toolbar_hide"}, DragKind::move(), "grabbing"},
        ClickCase{"CtrlOnTheOnlySelectedEmpties",
                  [](ClickBoard& b) {
                    // Ctrl toggles, so the last element goes and the selection ends empty. A last
                    // table cell behaves differently, see CtrlOffTheLastCellSelectsTheTable.
                    b.select({b.a});
                    return Press{b.a, kCtrl};
                  },
                  [](ClickBoard&) { return V{}; }, {"toolbar_hide"}, DragKind::none(), "default"},
        ClickCase{"CtrlAddsAnother",
                  [](ClickBoard& b) {
                    b.select({b.a});
                    return Press{b.b, kCtrl};
                  },
                  [](ClickBoard& b) { return V{b.a, b.b}; }, {"toolbar_show"}, DragKind::none(), "default"},
        ClickCase{"MetaTogglesOff",
                  [](ClickBoard& b) {
                    // Meta toggles as ctrl does: a leaves and b stays.
                    b.select({b.a, b.b});
                    return Press{b.a, kMeta};
                  },
                  [](ClickBoard& b) { return V{b.b}; }, {"toolbar_show"}, DragKind::none(), "default"},
        ClickCase{"PlainOnACellOfAnUnselectedTableTakesTheTable", [](ClickBoard& b) { return Press{b.c[0], kPlain}; },
                  [](ClickBoard& b) { return V{b.table}; }, {"toolbar_hide", "toolbar_show"}, DragKind::move(), "grabbing"},
        ClickCase{"CellOfTheSelectedTableWaitsForTheRelease",
                  [](ClickBoard& b) {
                    // With the table already selected the press may still become something else,
                    // so the cell is only noted in select_on_release and the selection stays as it
                    // is.
                    b.select({b.table});
                    return Press{b.c[1], kPlain};
                  },
                  [](ClickBoard& b) { return V{b.table}; }, {}, DragKind::none(), "default",
                  [](ClickBoard& b) { return std::optional{b.c[1]}; }},
        ClickCase{"CtrlOnACellAmongTwoLeavesTheOther",
                  [](ClickBoard& b) {
                    // c[0] becomes the anchor even though this press removes it from the
                    // selection.
                    b.select({b.c[0], b.c[1]});
                    return Press{b.c[0], kCtrl};
                  },
                  [](ClickBoard& b) { return V{b.c[1]}; }, {"toolbar_show"}, DragKind::none(), "default",
                  [](ClickBoard&) { return std::nullopt; }, [](ClickBoard& b) { return std::optional{b.c[0]}; }},
        ClickCase{"CtrlOffTheLastCellSelectsTheTable",
                  [](ClickBoard& b) {
                    // Removing the last cell falls back to its table instead of leaving nothing
                    // selected.
                    b.select({b.c[1]});
                    return Press{b.c[1], kCtrl};
                  },
                  [](ClickBoard& b) { return V{b.table}; }, {"toolbar_show"}, DragKind::none(), "default",
                  [](ClickBoard&) { return std::nullopt; }, [](ClickBoard& b) { return std::optional{b.c[1]}; }},
        ClickCase{"CtrlAddsACellOfTheSelectedTable",
                  [](ClickBoard& b) {
                    // A table and one of its own cells are not kept together: the cell replaces
                    // the table.
                    b.select({b.table});
                    return Press{b.c[2], kCtrl};
                  },
                  [](ClickBoard& b) { return V{b.c[2]}; }, {"toolbar_show"}, DragKind::none(), "default",
                  [](ClickBoard&) { return std::nullopt; }, [](ClickBoard& b) { return std::optional{b.c[2]}; }},
        ClickCase{"ShiftSpansTheCellsFromTheLastClicked",
                  [](ClickBoard& b) {
                    // c[0] and c[3] are opposite corners, together 0 to 20 by 100 to 120, so the
                    // span holds all four cells. The anchor stays c[0], which lets a further shift
                    // press span from the same cell.
                    b.select({b.c[0]});
                    b.select_state.last_clicked = b.c[0];
                    return Press{b.c[3], kShift};
                  },
                  [](ClickBoard& b) { return V{b.c[0], b.c[1], b.c[2], b.c[3]}; }, {"toolbar_show"}, DragKind::none(),
                  "default", [](ClickBoard&) { return std::nullopt; }, [](ClickBoard& b) { return std::optional{b.c[0]}; }},
        ClickCase{"ShiftSpansFromTheFirstSelectedCellWithoutAnchor",
                  [](ClickBoard& b) {
                    // Without last_clicked the first selected cell, c[1], serves as the start.
                    // From there to c[3] is the right column, x 10 to 20; the cells centred at x =
                    // 5 fall outside. The box a is dropped, and no anchor is stored.
                    b.select({b.a, b.c[1]});
                    return Press{b.c[3], kShift};
                  },
                  [](ClickBoard& b) { return V{b.c[1], b.c[3]}; }, {"toolbar_show"}, DragKind::none(), "default"},
        ClickCase{"ShiftWithoutAnyCellSelectedTakesTheCell",
                  [](ClickBoard& b) {
                    // The table is selected but none of its cells, so there is nothing to span
                    // from; the cell is taken alone and becomes the anchor.
                    b.select({b.table});
                    return Press{b.c[3], kShift};
                  },
                  [](ClickBoard& b) { return V{b.c[3]}; }, {"toolbar_show"}, DragKind::none(), "default",
                  [](ClickBoard&) { return std::nullopt; }, [](ClickBoard& b) { return std::optional{b.c[3]}; }},
        ClickCase{"ShiftOnACellOfAnUnselectedTableAddsTheTable",
                  [](ClickBoard& b) {
                    // Neither the table nor a cell of it is selected, so the press counts for the
                    // table, which is appended after a.
                    b.select({b.a});
                    return Press{b.c[3], kShift};
                  },
                  [](ClickBoard& b) { return V{b.a, b.table}; }, {"toolbar_show"}, DragKind::none(), "default"},
        ClickCase{"PlainOnTheOnlySelectedCellStartsEditing",
                  [](ClickBoard& b) {
                    // Editing needs a kind with text and a cell that is the whole selection. The
                    // pointer is put at (5, 105), the centre of c[0]. The earlier anchor c[1] is
                    // there to be cleared: the case expects no last_clicked afterwards.
                    b.kind("cell").text = true;
                    b.select({b.c[0]});
                    b.point_at(5, 105);
                    b.select_state.last_clicked = b.c[1];
                    return Press{b.c[0], kPlain};
                  },
                  [](ClickBoard& b) { return V{b.c[0]}; }, {"interactive_changed"}, DragKind::none(), "default"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvel::renderer::tools
