// The selection toolbar built from selection records: which controls each kind of selection
// gets and what they send, the placement over the selection and of the popups under it, and
// the toolbar drawn over a selected shape on the board screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/view/board_canvas.hpp"
#include "tarvel/desktop/view/selection_toolbar.hpp"
#include "tarvel/desktop/widgets/spinner.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

using nlohmann::json;
using Rgba = ui::Pixels::Rgba;
using K = Message::Kind;

// The id defaults to 7, so a test that selects a second element passes 8 to keep the two distinct.
SelectedElement element(std::string type, json ui = json::object(), std::vector<std::string> caps = {},
                        bool locked = false, std::uint64_t id = 7) {
  return SelectedElement{id, std::move(type), std::move(caps), std::move(ui), locked};
}

// The first tab is a default one and the second is the board that `SetUp` opens, made active here.
// An empty vector still gives a selection that is present, which is not the same as no selection.
AppState with_selection(std::vector<SelectedElement> selection) {
  AppState s;
  s.auth_status = AuthStatus::SignedIn;
  s.tabs = {BoardTab{}, BoardTab{"toolbar-board", "Доска"}};
  s.active_tab = 1;
  s.selection = std::move(selection);
  return s;
}

// Bounds are left, top, right and bottom in the viewport's coordinates. The default is a 120 × 80
// selection in a 1000 × 600 viewport, with room on all sides for the toolbar.
ToolbarBoard board_of(std::array<float, 4> bounds = {400, 300, 520, 380}, std::array<float, 2> viewport = {1000, 600}) {
  ToolbarBoard b;
  b.viewport = viewport;
  b.bounds = bounds;
  return b;
}

// Tests build toolbar items from a state and a `ToolbarBoard`, then show them one at a time to
// learn what a press sends, or show the whole toolbar and check its boxes and pixels. The board
// opened in `SetUp` has to match the active tab of `with_selection`, otherwise no toolbar is
// built.
class SelectionToolbar : public testing::ViewTest {
 protected:
  void SetUp() override {
    testing::ViewTest::SetUp();
    board::insert_open_board("toolbar-board");
  }
  // Open boards and the published snapshot live outside the fixture object, so both are undone
  // after each test, whether or not the test published anything.
  void TearDown() override {
    board::remove_open_board("toolbar-board");
    board::publish_board_shared(nullptr);
  }
  // What each item sends when its centre is clicked: none for the separator, the inputs and
  // a disabled button.
  std::vector<std::optional<Message>> presses(const std::vector<ToolbarItem>& items) {
    // The result runs parallel to `items`: entry i belongs to item i, and an item that sends
    // nothing still takes its place.
    std::vector<std::optional<Message>> out;
    for (const ToolbarItem& item : items) {
      show(ui::container(item.widget).padding(10), {item.width + 40, 60});
      // Only the size is used from these bounds. The widget's position comes from the padding of
      // 10, which is added when the click point is computed.
      const ui::Rect b = interface.layout().children.at(0).bounds;
      const auto sent = click({10 + b.width / 2, 10 + b.height / 2});
      // A click may send several messages; the last one stands for the press.
      out.push_back(sent.empty() ? std::nullopt : std::optional<Message>(sent.back()));
      // The arrow chip's label is a little narrower than the 52 it counts.
      EXPECT_NEAR(b.width, item.width, 2) << "item " << out.size() - 1 << ": layout width and widget width";
    }
    return out;
  }
  // Reduces presses to their kinds. Tick fills the place of an item that sends nothing, so
  // separators and inputs keep their position in the expected lists.
  std::vector<K> kinds(const std::vector<ToolbarItem>& items) {
    std::vector<K> out;
    for (const auto& m : presses(items)) out.push_back(m ? m->kind() : K::Tick);
    return out;
  }
};

TEST_F(SelectionToolbar, EachKindOfSelectionGetsItsControls) {
  const json frame_ui = {{"shape", {{"titleColor", "#112233"}}}};
  struct Case {
    const char* what;
    std::vector<SelectedElement> selection;
    std::vector<K> sends;  // Tick: a separator or a control without a press
  };
  // Lists are compared whole, so order and separators count. A single shape gives 9 entries: two
  // popup buttons, a separator, two link buttons, delete, lock and two for reordering. With two
  // elements the separator and the link buttons go away, and align and group come at the end.
  const std::vector<Case> cases{
      {"an empty list: delete, lock and reorder", {}, {K::DeleteSelection, K::ToggleLockSelection, K::ReorderSelection, K::ReorderSelection}},
      {"one locked element among others: only unlock",
       {element("shape"), element("text", {}, {}, true, 8)},
       {K::ToggleLockSelection}},
      {"a single frame: no reorder",
       {element("frame", frame_ui)},
       {K::TogglePopup, K::TogglePopup, K::TogglePopup, K::TogglePopup, K::Tick, K::CopyElementLink, K::ToggleLinkPopup,
        K::DeleteSelection, K::ToggleLockSelection}},
      {"a single shape: no title swatches, both reorder buttons",
       {element("shape")},
       {K::TogglePopup, K::TogglePopup, K::Tick, K::CopyElementLink, K::ToggleLinkPopup, K::DeleteSelection,
        K::ToggleLockSelection, K::ReorderSelection, K::ReorderSelection}},
      {"two shapes: align and group, no link buttons",
       {element("shape"), element("shape", {}, {}, false, 8)},
       {K::DeleteSelection, K::ToggleLockSelection, K::ReorderSelection, K::ReorderSelection, K::TogglePopup,
        K::GroupSelection}},
      {"a group among others adds ungroup",
       {element("group"), element("shape", {}, {}, false, 8)},
       {K::DeleteSelection, K::ToggleLockSelection, K::ReorderSelection, K::ReorderSelection, K::TogglePopup,
        K::GroupSelection, K::UngroupSelection}},
      {"a layout sorted by hand: only the sort chip",
       {element("layout", {{"layout", {{"sort", {{"key", "manual"}}}}}})},
       {K::TogglePopup, K::Tick, K::CopyElementLink, K::ToggleLinkPopup, K::DeleteSelection, K::ToggleLockSelection,
        K::ReorderSelection, K::ReorderSelection}},
      {"a connector: arrow chip, style, colour",
       {element("line")},
       {K::TogglePopup, K::TogglePopup, K::TogglePopup, K::Tick, K::CopyElementLink, K::ToggleLinkPopup,
        K::DeleteSelection, K::ToggleLockSelection, K::ReorderSelection, K::ReorderSelection}},
      {"a root mind-map node: shape, colour and the three toggles",
       {element("mindmap-node", {{"mindmap", {{"isRoot", true}}}})},
       {K::TogglePopup, K::TogglePopup, K::SetMindMapDirection, K::SetMindMapAuto, K::SetConnectorStyle, K::Tick,
        K::CopyElementLink, K::ToggleLinkPopup, K::DeleteSelection, K::ToggleLockSelection, K::ReorderSelection,
        K::ReorderSelection}},
      {"a pdf of three pages",
       {element("pdf", {{"pdf", {{"pageIndex", 1}, {"pageCount", 3}}}})},
       {K::SetPdfPage, K::Tick, K::SetPdfPage, K::InsertPdfPages, K::SaveSelectedFile, K::Tick, K::CopyElementLink,
        K::ToggleLinkPopup, K::DeleteSelection, K::ToggleLockSelection, K::ReorderSelection, K::ReorderSelection}},
      {"a flip card with an image",
       {element("flip-card", {{"image", {{"mode", "cover"}}}})},
       {K::ToggleFlipCardOrientation, K::ChooseFlipCardImage, K::ToggleFlipCardImageMode, K::RemoveFlipCardImage,
        K::Tick, K::CopyElementLink, K::ToggleLinkPopup, K::DeleteSelection, K::ToggleLockSelection,
        K::ReorderSelection, K::ReorderSelection}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kinds(toolbar_items(with_selection(c.selection), board_of())), c.sends);
  }
  // The unlock button unlocks.
  const auto unlock = presses(toolbar_items(with_selection({element("shape", {}, {}, true)}), board_of()));
  // A locked element leaves the unlock button as the first item. The check comes before the
  // dereference below, which needs a message to be there.
  ASSERT_TRUE(unlock.at(0).has_value());
  EXPECT_FALSE(unlock[0]->get<Message::ToggleLockSelection>().lock);
}

// A sticky note or a stack, which carries no "shape" capability, still offers its colour: one
// fill button after its text controls; two of them offer none.
TEST_F(SelectionToolbar, ANoteOffersItsFillAfterItsTextControls) {
  // Returns the positions of the fill buttons and also checks for the font control. That way the
  // two-note selection, which must have no fill, is still shown to keep its text controls.
  const auto fills = [&](std::vector<SelectedElement> selection) {
    std::vector<std::size_t> at;
    const auto items = toolbar_items(with_selection(std::move(selection)), board_of());
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].popup == "fill") at.push_back(i);
    const auto font = std::ranges::find_if(items, [](const ToolbarItem& i) { return i.popup == "font"; });
    EXPECT_NE(font, items.end()) << "the text controls";
    return at;
  };
  // The capabilities are spelled out because `element` gives none by default.
  EXPECT_EQ(fills({element("sticker", json::object(), {"text", "sticker"})}).size(), 1u);
  EXPECT_EQ(fills({element("sticker-stack", json::object(), {"text", "sticker"})}).size(), 1u);
  EXPECT_TRUE(fills({element("sticker", json::object(), {"text", "sticker"}),
                     element("sticker", json::object(), {"text", "sticker"}, false, 8)})
                  .empty());
}

// A popup button shows its tooltip below it when hovered, but not while its popup is open
// there: the tooltip would cover the popup's title, or the link popup's address field.
TEST_F(SelectionToolbar, NoTooltipOverTheButtonsOwnOpenPopup) {
  // Pairs a control's popup id with the state change that opens the popup: the link popup has a
  // flag of its own, the others go through `open_popup`.
  struct Case {
    std::string popup;
    std::function<void(AppState&)> open;
  };
  const Case cases[] = {{"fill", [](AppState& s) { s.open_popup = "fill"; }},
                        {"__link", [](AppState& s) { s.link_popup_open = true; }}};
  for (const Case& c : cases) {
    // The closed run shows that a hover does bring up a tooltip these pixels can detect. Without
    // it, the open run could pass for want of any tooltip.
    for (const bool open : {false, true}) {
      AppState s = with_selection({element("shape", {{"shape", {{"fill", "#4FC3F7"}}}})});
      if (open) c.open(s);
      const auto items = toolbar_items(s, board_of());
      const auto item = std::ranges::find_if(items, [&](const ToolbarItem& i) { return i.popup == c.popup; });
      ASSERT_NE(item, items.end()) << c.popup;
      show(ui::container(item->widget).padding(10), {120, 80});
      // Hovers over the middle of the button: the padding of 10 plus half of its height of 32
      // gives 26.
      send({ui::MouseMoved{{10 + item->width / 2, 26}}});
      const ui::Pixels p = draw("toolbar_tooltip_" + c.popup + (open ? "_open" : "_closed"));
      int dark = 0;  // the dark tooltip 6 below the 32-high button
      // The button covers y from 10 to 42 and the tooltip starts at 48, so rows 50 to 69 reach
      // into the tooltip and miss the button.
      for (std::uint32_t y = 50; y < 70; ++y)
        for (std::uint32_t x = 0; x < 120; ++x) dark += p.at(x, y).r < 90 && p.at(x, y).g < 90 && p.at(x, y).b < 90;
      // More than 40 dark pixels are expected exactly when the popup is closed.
      EXPECT_EQ(dark > 40, !open) << c.popup << ": " << dark;
    }
  }
}

TEST_F(SelectionToolbar, TheFontSizeButtonsSendTheNeighbouringSizesUnclamped) {
  // The neighbours of 5 are 4 and 7, so the buttons move along a list of sizes instead of adding
  // or subtracting one.
  const auto items = toolbar_items(with_selection({element("text", {{"text", {{"fontSize", 5}}}})}), board_of());
  const auto sent = presses(items);
  // font chip, "−", input, "+".
  ASSERT_GE(sent.size(), 4u);
  // Both messages are read through their optionals below, which requires them to be present.
  ASSERT_TRUE(sent[1] && sent[3]);
  EXPECT_EQ(sent[1]->get<Message::SetFontSize>().value, 4);
  EXPECT_EQ(sent[3]->get<Message::SetFontSize>().value, 7);
  EXPECT_FALSE(sent[2].has_value()) << "the size input";
  // Size 3 goes no lower than 4.
  const auto small = presses(toolbar_items(with_selection({element("text", {{"text", {{"fontSize", 3}}}})}), board_of()));
  EXPECT_EQ(small[1]->get<Message::SetFontSize>().value, 4);
}

TEST_F(SelectionToolbar, TheMergeButtonIsGreyAndMuteWhenTheCellsLeaveAHole) {
  const std::vector<SelectedElement> cells{element("table-cell"), element("table-cell", {}, {}, false, 8)};
  // `cells_mergeable` keeps its default for the first half, where the merge button comes out
  // disabled.
  ToolbarBoard board = board_of();
  auto items = toolbar_items(with_selection(cells), board);
  EXPECT_FALSE(presses(items).at(0).has_value());
  show(ui::container(items[0].widget).padding(10), {60, 60});
  const Rgba grey = draw("merge_cells_disabled").at(24, 20);
  board.cells_mergeable = true;
  // The flag is read while the items are built, so changing it on the board has no effect on the
  // items made earlier.
  items = toolbar_items(with_selection(cells), board);
  const auto sent = presses(items);
  ASSERT_TRUE(sent.at(0).has_value());
  EXPECT_EQ(sent[0]->kind(), K::MergeTableCells);
  show(ui::container(items[0].widget).padding(10), {60, 60});
  const ui::Pixels enabled = draw("merge_cells_enabled");
  // Counts dark pixels in an 18 × 18 square that starts 7 inside the button, whose corner is at
  // 10.
  int darker = 0;
  for (std::uint32_t y = 17; y < 35; ++y)
    for (std::uint32_t x = 17; x < 35; ++x) darker += enabled.at(x, y).r < 120;
  EXPECT_GT(darker, 10) << "the enabled icon is drawn dark grey";
  EXPECT_GT(int(grey.r), 150);
}

TEST_F(SelectionToolbar, ALoadingFontAddsTheIndicatorAndShiftsLaterAnchorsBy28) {
  AppState s = with_selection({element("text", {{"text", {{"fontId", "inter"}}}})});
  s.open_popup = "text-color";
  ToolbarBoard board = board_of();
  // Anchors taken without a loading font, as the base for the shifts measured below. The text
  // colour control comes after the font chip, so the indicator pushes it along.
  const auto before = popup_anchors(toolbar_items(s, board), s.open_popup);
  board.font_loading = [](std::string_view font) { return font == "inter"; };
  const auto items = toolbar_items(s, board);
  const auto after = popup_anchors(items, s.open_popup);
  ASSERT_TRUE(before.popup && after.popup);
  // The shift is the indicator's width of 22 plus 6 of spacing. The open popup, the link anchor
  // and the whole toolbar must move by the same amount, or a popup would no longer line up with
  // its button.
  EXPECT_FLOAT_EQ(*after.popup - *before.popup, 28);
  EXPECT_FLOAT_EQ(after.link - before.link, 28);
  EXPECT_FLOAT_EQ(items.at(1).width, 22);
  EXPECT_FLOAT_EQ(toolbar_width(items) - toolbar_width(toolbar_items(s, board_of())), 28);
  // An unknown font counts as Roboto, so Roboto's loading shows the indicator.
  s.selection = {element("text", {{"text", {{"fontId", "wingdings"}}}})};
  // Only roboto counts as loading, so the indicator can appear only if the unknown id was replaced
  // by it before the question was asked.
  board.font_loading = [](std::string_view font) { return font == "roboto"; };
  EXPECT_FLOAT_EQ(toolbar_items(s, board).at(1).width, 22);
}

TEST_F(SelectionToolbar, TheLoadingIndicatorShowsTheFrameOfItsTime) {
  const widgets::SpinnerAnimation& animation = widgets::embedded_gif_frames();
  // Two frames are the least for which the last comparison makes sense, and it reads the end time
  // of the first.
  ASSERT_GE(animation.frames.size(), 2u) << "the program's spinner has frames";
  AppState s = with_selection({element("text", {{"text", {{"fontId", "inter"}}}})});
  ToolbarBoard board = board_of();
  board.font_loading = [](std::string_view font) { return font == "inter"; };
  // Draws the indicator at a given time. The frame depends on `spinner_ms` alone, so the test does
  // not wait. Index 1 is the place right after the font chip, and 42 is the indicator's 22 plus
  // the padding on both sides.
  auto indicator = [&](std::uint32_t ms, const char* name) {
    board.spinner_ms = ms;
    show(ui::container(toolbar_items(s, board).at(1).widget).padding(10), {42, 42});
    return draw(name);
  };
  const ui::Pixels first = indicator(0, "spinner_at_0");
  EXPECT_EQ(first.rgba, indicator(animation.total_ms, "spinner_at_loop").rgba) << "one loop later";
  // A frame's end time already belongs to the next frame, so the time `frame_ends[0]` shows the
  // second one.
  EXPECT_NE(first.rgba, indicator(animation.frame_ends[0], "spinner_second_frame").rgba);
}

// Placement keeps to the part of the board the palette (62 from the left), the header (58
// from the top) and the zoom control (52 from the bottom) leave uncovered, 8 inside it.
TEST_F(SelectionToolbar, PlacementKeepsTheToolbarInsideTheUncoveredBoard) {
  struct Case {
    const char* what;
    float width;
    std::array<float, 4> bounds;
    std::array<float, 2> viewport;
    ui::Point at;
  };
  // The first case is centred at 460, so the left edge is 460 − 100 = 360, and 300 − 62 = 238 is
  // the top. Near the right edge 875 is cut to 1000 − 200 − 8 = 792. Along the bottom 518 is cut
  // to 600 − 52 − 8 − 40 = 500, the 40 being the toolbar's height. In the 540 wide viewport only
  // 462 is left beside the palette, too little for 500, so the toolbar goes to 8.
  const std::vector<Case> cases{
      {"room above: 62 over the top edge, centred", 200, {400, 300, 520, 380}, {1000, 600}, {360, 238}},
      {"top edge at 60 with room below: 22 under the bottom edge", 200, {400, 60, 520, 100}, {1000, 600}, {360, 122}},
      {"a board too low for the bands: the top clamp of the viewport", 200, {10, 20, 60, 70}, {300, 100}, {70, 8}},
      {"wider than the part right of the palette: pinned at 8", 500, {100, 300, 200, 380}, {540, 600}, {8, 238}},
      {"near the right edge", 200, {950, 300, 1000, 380}, {1000, 600}, {792, 238}},
      {"near the left edge: right of the palette", 200, {20, 300, 80, 380}, {1000, 600}, {70, 238}},
      {"top edge under the header: under the selection", 200, {400, 100, 520, 180}, {1000, 600}, {360, 202}},
      {"tall: no room above or below, the top of the uncovered part", 200, {400, 60, 520, 520}, {1000, 600}, {360, 66}},
      {"along the bottom: kept clear of the zoom band", 200, {400, 580, 520, 600}, {1000, 600}, {360, 500}},
  };
  for (const Case& c : cases) EXPECT_EQ(toolbar_position(c.width, c.bounds, c.viewport), c.at) << c.what;
  // With no items only the toolbar's own padding remains.
  EXPECT_FLOAT_EQ(toolbar_width({}), 12);
  // The last argument is the wanted left edge: 900 is pulled back to 1000 − 240 = 760, and 3 is
  // raised to 8. A viewport 200 wide cannot hold 240, and there the left margin wins.
  EXPECT_FLOAT_EQ(popup_left(1000, 600, 900), 760);
  EXPECT_FLOAT_EQ(popup_left(1000, 600, 3), 8);
  EXPECT_FLOAT_EQ(popup_left(200, 600, 100), 8);
  EXPECT_FLOAT_EQ(popup_left(200, 600, -50), 8);
}

TEST_F(SelectionToolbar, APopupNearTheRightEdgeIsPulledLeftToFit240) {
  AppState s = with_selection({element("shape")});
  s.open_popup = "fill";
  // The selection is close to the right edge, so a popup placed straight under its button might
  // run out of the viewport.
  const ToolbarBoard board = board_of({900, 300, 1000, 380}, {1000, 600});
  auto toolbar = selection_toolbar(s, board);
  ASSERT_TRUE(toolbar.has_value());
  show(std::move(*toolbar), {1000, 600});
  draw("toolbar_popup_right_edge");
  // The fill popup is the widest box that starts at the toolbar's bottom + 4.
  const auto items = toolbar_items(s, board);
  // Repeats the toolbar's own calculation from the same board, so the expected position follows
  // any change in the items' widths.
  const ui::Point at = toolbar_position(toolbar_width(items), board.bounds, board.viewport);
  std::optional<ui::Rect> popup;
  // A popup starts 44 below the toolbar's top: 40 for its height and 4 for the gap. The comparison
  // is exact, and the widest box is taken because inner boxes may start at the same y.
  for (const ui::Rect& b : testing::unique_boxes(boxes()))
    if (b.y == at.y + 44 && (!popup || b.width > popup->width)) popup = b;
  ASSERT_TRUE(popup.has_value());
  EXPECT_LE(popup->x, 1000 - 240);
  EXPECT_GE(popup->x, 8);
  // An id no control carries shows no popup.
  s.open_popup = "tc-status";
  auto stale = selection_toolbar(s, board);
  // An id without a control must not take the toolbar away; just the popup is missing, so no box
  // starts at its y.
  ASSERT_TRUE(stale.has_value());
  show(std::move(*stale), {1000, 600});
  for (const ui::Rect& b : testing::unique_boxes(boxes())) EXPECT_NE(b.y, at.y + 44);
}

TEST_F(SelectionToolbar, NothingShowsWithoutASelectionOrAnOpenBoard) {
  AppState s = with_selection({element("shape")});
  // Starts from a state in which the toolbar does appear, so each later absence is due to the one
  // thing changed before it.
  EXPECT_TRUE(selection_toolbar(s, board_of()).has_value());
  s.selection.reset();
  EXPECT_FALSE(selection_toolbar(s, board_of()).has_value());
  s = with_selection({});
  EXPECT_TRUE(selection_toolbar(s, board_of()).has_value()) << "an empty list still shows the toolbar";
  // Tab 0 is the default tab, which has no open board behind it.
  s.active_tab = 0;
  EXPECT_FALSE(selection_toolbar(s, board_of()).has_value());
  s.active_tab = 1;
  // The tab is still active and still names the board, but the board is no longer open, and that
  // alone hides the toolbar.
  board::remove_open_board("toolbar-board");
  EXPECT_FALSE(selection_toolbar(s, board_of()).has_value());
}

TEST_F(SelectionToolbar, TextTaskCardAndConnectorToolbarsDraw) {
  // `open` is the popup to show under the toolbar, or nullopt for the toolbar alone.
  struct Case {
    const char* name;
    SelectedElement selected;
    std::optional<std::string> open;
  };
  const std::vector<Case> cases{
      {"toolbar_text_loading", element("text", {{"text", {{"fontId", "inter"}, {"fontSize", 18}}}}), "text-deco"},
      {"toolbar_task_card", element("task-card", {{"color", "#22C55E"}}), "tc-date"},
      {"toolbar_connector", element("line", {{"line", {{"arrow", "end"}, {"color", "#E91E63"}}}}), "line-arrow"},
      {"toolbar_locked", element("shape", {}, {}, true), std::nullopt},
  };
  ToolbarBoard board = board_of({300, 200, 700, 260}, {1000, 420});
  // Only the case with the inter font gets the loading indicator from this; the others have no
  // such font.
  board.font_loading = [](std::string_view font) { return font == "inter"; };
  for (const Case& c : cases) {
    AppState s = with_selection({c.selected});
    s.open_popup = c.open;
    s.font_size_input = "18";
    auto layer = selection_toolbar(s, board);
    ASSERT_TRUE(layer.has_value());
    show(std::move(*layer), {1000, 420});
    const ui::Pixels p = draw(c.name);
    const auto items = toolbar_items(s, board);
    const ui::Point at = toolbar_position(toolbar_width(items), board.bounds, board.viewport);
    // Counts pixels that are not near white in a strip 24 high across the whole toolbar, from 8
    // below its top. The limit of 40 per item grows with the toolbar, so a long one cannot pass
    // with a few icons drawn.
    int marked = 0;
    for (std::uint32_t x = std::uint32_t(at.x); x < std::uint32_t(at.x + toolbar_width(items)); ++x)
      for (std::uint32_t y = std::uint32_t(at.y + 8); y < std::uint32_t(at.y + 32); ++y)
        marked += !testing::near(p.at(x, y), Rgba{255, 255, 255, 255}, 30);
    EXPECT_GT(marked, 40 * int(items.size())) << c.name;
  }
}

TEST_F(SelectionToolbar, TheBoardScreenShowsTheToolbarOverTheSelectedShape) {
  auto shared = std::make_shared<board::BoardSharedState>();
  // The viewport has the size of the picture, and at zoom 1 the camera is at its centre: 960 / 2 =
  // 480 and 600 / 2 = 300.
  shared->viewport_size = {960, 600};
  shared->zoom = 1;
  shared->camera_x = 480;
  shared->camera_y = 300;
  board::publish_board_shared(shared);
  AppState s = with_selection({element("shape", {{"shape", {{"fillColor", "#2196F3"}}}})});
  s.selection_bounds = {420, 260, 560, 360};  // on screen, as the tick takes them from the selection event
  s.open_popup = "fill";
  int canvas_presses = 0;
  // The surface stands in for the canvas and adds to the counter, which shows later whether a
  // press got through the layers above it.
  show(board_screen_view(s, testing::quiet_surface(&canvas_presses)), {960, 600});
  const ui::Pixels p = draw("board_screen_toolbar_over_shape");
  // Toolbar: 9 items, W = 32 × 7 + 1 + ... ; it sits 62 above the selection's top (260 − 62).
  const auto items = toolbar_items(s, toolbar_board(s));
  // Taken from the same items and bounds as the drawn toolbar, so the pixel positions below are
  // relative to where it really is.
  const float w = toolbar_width(items);
  const ui::Point at = toolbar_position(w, {420, 260, 560, 360}, {960, 600});
  EXPECT_FLOAT_EQ(at.y, 198);
  EXPECT_TRUE(testing::near(p.at(std::uint32_t(at.x + w / 2), std::uint32_t(at.y + 2)), Rgba{255, 255, 255, 255}, 3));
  // The fill popup's first preset row under the toolbar, the fill icon's blue tint while open.
  int blue = 0;
  // The second control begins at 6 of padding + 32 for the first button + 6 of spacing = 44 and is
  // 32 wide, so the scan covers that button alone.
  for (std::uint32_t y = std::uint32_t(at.y + 4); y < std::uint32_t(at.y + 36); ++y)
    for (std::uint32_t x = std::uint32_t(at.x + 44); x < std::uint32_t(at.x + 76); ++x)
      blue += p.at(x, y).b > 150 && p.at(x, y).r < 80;
  EXPECT_GT(blue, 20) << "the open fill icon is tinted with the accent";
  // A press on the popup's padding or the toolbar's stays there; one beside them reaches the canvas.
  click({at.x + 4, at.y + 20});
  // This point is 4 below the popup's top edge, which is at 44, and so hits its padding and none
  // of its controls.
  click({at.x + 48, at.y + 48});
  EXPECT_EQ(canvas_presses, 0);
  click({800, 400});
  // The counter is at 1 only if the two presses before were held back and this one went through,
  // so the zero above is not due to a dead counter.
  EXPECT_EQ(canvas_presses, 1);
}

// Selected elements at the board's left edge (a table's top row, a mind-map node): the toolbar
// is drawn right of the palette and under the header, and every palette pixel is as it is
// without the toolbar.
TEST_F(SelectionToolbar, OnTheBoardScreenTheToolbarLeavesThePaletteAndHeaderUncovered) {
  auto shared = std::make_shared<board::BoardSharedState>();
  shared->viewport_size = {960, 600};
  shared->zoom = 1;
  board::publish_board_shared(shared);
  AppState s = with_selection({element("text", {{"text", {{"fontSize", 18}}}})});
  s.selection_bounds = {30, 70, 200, 110};  // under the header, left of the palette's edge
  // The copy differs from the other state in its selection alone, so any difference between the
  // two pictures comes from the toolbar.
  AppState bare = s;
  bare.selection.reset();
  show(board_screen_view(bare, testing::quiet_surface()), {960, 600});
  const ui::Pixels without = draw("board_screen_no_toolbar");
  show(board_screen_view(s, testing::quiet_surface()), {960, 600});
  const ui::Pixels with = draw("board_screen_toolbar_left_edge");
  // The toolbar: the 40-high box starting 8 inside the uncovered part.
  std::optional<ui::Rect> bar;
  // The toolbar is looked up by its height of 40 among the screen's boxes. The widest match over
  // 300 is taken, which skips small controls of the same height.
  for (const ui::Rect& b : testing::unique_boxes(boxes()))
    if (std::abs(b.height - 40) < 0.5f && b.width > 300 && (!bar || b.width > bar->width)) bar = b;
  ASSERT_TRUE(bar.has_value());
  EXPECT_FLOAT_EQ(bar->x, 62 + 8);
  // Over the selection there is no room: 70 − 62 = 8 would lie under the header. Any place from 58
  // + 8 down is accepted.
  EXPECT_GE(bar->y, 58 + 8);
  // The compared region is L-shaped: the left 62 columns and the top 58 rows. A difference of up
  // to 2 per pixel is ignored.
  int changed = 0;  // in the palette's band and the header's
  for (std::uint32_t y = 0; y < 600; ++y)
    for (std::uint32_t x = 0; x < 960; ++x)
      if (x < 62 || y < 58) changed += !testing::near(with.at(x, y), without.at(x, y), 2);
  EXPECT_EQ(changed, 0);
}

// The board screen's layers over the toolbar (header, right column, side panel, timer card,
// notices, menus) cover their own boxes only: the fill popup's hex field under them takes a
// press and the typing after it.
TEST_F(SelectionToolbar, TheHexFieldTakesPressAndTypingWhateverLayersTheBoardScreenAdds) {
  auto shared = std::make_shared<board::BoardSharedState>();
  shared->viewport_size = {960, 800};
  shared->zoom = 1;
  board::publish_board_shared(shared);
  // `set` switches on one more layer of the board screen on top of the common state.
  struct Case {
    const char* name;
    std::function<void(AppState&)> set;
  };
  // The first entry adds no layer. If it fails, the fault is in the field itself and not in what
  // covers it.
  const Case cases[] = {
      {"nothing more", [](AppState&) {}},
      {"timer card", [](AppState& s) { s.board_timer.panel_open = true; }},
      {"support status pill", [](AppState& s) { s.support.status = "Отправлено"; }},
      {"board notice", [](AppState& s) { s.board_notice = BoardNotice{"Нет соединения", true}; }},
      {"objects panel", [](AppState& s) { s.open_header_dropdown = "entities"; }},
      {"participants menu", [](AppState& s) { s.participants_panel_open = true; }},
      {"zoom menu", [](AppState& s) { s.zoom_menu_open = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh state, so layers do not add up from one case to the next.
    AppState s = with_selection({element("shape", {{"shape", {{"fillColor", "#2196F3"}}}})});
    s.selection_bounds = {420, 160, 560, 260};
    s.open_popup = "fill";
    // The hex field belongs to the custom picker inside the fill popup, so both have to be open.
    s.custom_color_picker_open = true;
    s.custom_color_hex_input = "#2196F3";
    c.set(s);
    show(board_screen_view(s, testing::quiet_surface()), {960, 800});
    std::vector<ui::Rect> field;
    // The field is recognised by its width of 110 and a height between 20 and 40. The limit on x
    // leaves out boxes in the palette's band on the left.
    for (const ui::Rect& r : boxes())
      if (std::abs(r.width - 110) < 0.5f && r.height > 20 && r.height < 40 && r.x > 80) field.push_back(r);
    ASSERT_FALSE(field.empty());
    click(field[0].center());
    // The click may put the caret anywhere in the text. End moves it behind the last character, so
    // the typed "0" always gives "#2196F3" + "0" = "#2196F30".
    const auto sent = send({ui::KeyPressed{ui::Code::End, {ui::Named::End, ""}, {}, ""}, ui::TextEntered{"0"}});
    // Exactly one message means that End sends nothing and the text arrives in a single change. A
    // layer that took the press would leave the field without focus and the list empty.
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].is<Message::CustomColorHexChanged>());
    EXPECT_EQ(sent[0].get<Message::CustomColorHexChanged>().text, "#2196F30");
  }
}

}  // namespace
}  // namespace tarvel::desktop::view
