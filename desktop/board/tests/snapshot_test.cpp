// What the board snapshot lists and decides: element summaries, table ranges, the zoom
// percent, and a snapshot of a board built from a snapshot file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tarvel/core/components/entity_link.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/table_cell_meta.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/plugins/flip-card/components.hpp"
#include "tarvel/plugins/frame/components.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/pen-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace tarvel::desktop::board {
namespace {

// Builds small worlds by hand, without a board or a device. The helpers check with EXPECT because
// they return values, and the ASSERT macros work only in functions that return void.
class SnapshotWorld : public ::testing::Test {
 protected:
  // Carries the marker but no type, so a summary has to find its kind from the components a test
  // adds.
  core::Entity element() {
    const core::Entity e = world.spawn_empty_entity();
    EXPECT_TRUE(world.insert(e, core::ElementMarker{}).has_value());
    return e;
  }
  // The type given here is the kind a summary reports, even if the element has no other component,
  // as with the stickers below.
  core::Entity typed(std::string type) {
    const core::Entity e = element();
    EXPECT_TRUE(world.insert(e, core::EntityType{std::move(type)}).has_value());
    return e;
  }
  // A table of rows × cols cells, members of its group, row major.
  std::vector<core::Entity> table(std::uint32_t rows, std::uint32_t cols) {
    // Spawned before the cells because each of them names it as its group. Callers get only the
    // cells, and reach the table through the GroupMember of one of them.
    const core::Entity t = typed("table");
    std::vector<core::Entity> cells;
    for (std::uint32_t r = 0; r < rows; ++r)
      for (std::uint32_t c = 0; c < cols; ++c) {
        const core::Entity cell = typed("table-cell");
        EXPECT_TRUE(world.insert(cell, core::TableCellMeta{r, c}).has_value());
        EXPECT_TRUE(world.insert(cell, core::GroupMember{t}).has_value());
        cells.push_back(cell);
      }
    return cells;
  }
  core::World world;
};

// Ten elements or groups of them go in and five summaries come out; the others each lack one
// condition for being listed.
TEST_F(SnapshotWorld, SummariesListTopLevelSelectableElementsByKind) {
  EXPECT_TRUE(element_summaries(world).empty());

  const core::Entity frame = element();
  plugin_frame::Frame frame_record;
  frame_record.title = "";
  frame_record.notes = "заметки";
  ASSERT_TRUE(world.insert(frame, frame_record).has_value());
  const core::Entity shape = element();
  ASSERT_TRUE(world.insert(shape, plugin_shape_element::Geometry::ellipse(3, 2)).has_value());
  ASSERT_TRUE(world.insert(shape, core::EntityLink{"https://example.org"}).has_value());
  // Has a shape of its own but sits inside the frame, so it is not top level and gets no summary.
  const core::Entity member = element();
  ASSERT_TRUE(world.insert(member, plugin_shape_element::Geometry::circle(1)).has_value());
  ASSERT_TRUE(world.insert(member, core::Parent{frame}).has_value());
  // Differs from a listed shape only by NonSelectable, which is enough to leave it out.
  const core::Entity hidden = element();
  ASSERT_TRUE(world.insert(hidden, plugin_shape_element::Geometry::circle(1)).has_value());
  ASSERT_TRUE(world.insert(hidden, core::NonSelectable{}).has_value());
  const core::Entity text = element();
  ASSERT_TRUE(world.insert(text, plugin_text::TextBoxContent{}).has_value());
  // Marked as an element, but with neither a type nor a component that gives it a kind, so it is
  // skipped.
  const core::Entity unclaimed = element();
  // The reverse case: its geometry would make it a shape, but without the marker it is no element.
  const core::Entity no_marker = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(no_marker, plugin_shape_element::Geometry::circle(1)).has_value());
  // Gives one summary, for the table; its four cells add none.
  const auto cells = table(2, 2);
  // An empty link counts as no link, unlike the empty frame title, which stays a label.
  const core::Entity empty_link = typed("sticker");
  ASSERT_TRUE(world.insert(empty_link, core::EntityLink{""}).has_value());
  (void)unclaimed;
  (void)cells;

  const auto summaries = element_summaries(world);
  std::vector<std::string> kinds;
  for (const auto& s : summaries) kinds.push_back(s.kind);
  // The kinds are compared in order, and here that is the order in which the elements were
  // spawned.
  EXPECT_EQ(kinds, (std::vector<std::string>{"frame", "shape", "text", "table", "sticker"}));
  ASSERT_EQ(summaries.size(), 5u);
  // An empty frame title is still a label.
  EXPECT_EQ(summaries[0].label, std::optional<std::string>(""));
  EXPECT_EQ(summaries[0].frame_text, std::optional<std::string>("заметки"));
  EXPECT_EQ(summaries[0].id, frame.to_bits());  // no stable id: the entity bits
  EXPECT_EQ(summaries[1].link, std::optional<std::string>("https://example.org"));
  EXPECT_EQ(summaries[1].label, std::nullopt);
  EXPECT_EQ(summaries[4].link, std::nullopt);

  // Once a stable id is bound, it takes the place of the entity bits as the summary's id.
  world.bind_stable_id(4242, frame);
  EXPECT_EQ(element_summaries(world).front().id, 4242u);
}

// An element without a type is named by its component, in the order of the table: an image,
// a stroke of ink, a flip card.
TEST_F(SnapshotWorld, KindsOfUntypedElementsComeFromTheirComponents) {
  (void)world.insert(element(), plugin_image_element::ImageSource{});
  (void)world.insert(element(), plugin_pen_element::PenGeometry{});
  // Holds a text box as well, yet must be listed as a flip card: that component has to be tried
  // before the text, or the card would be taken for plain text.
  const core::Entity card = element();
  (void)world.insert(card, plugin_flip_card::FlipCard{});
  (void)world.insert(card, plugin_text::TextBoxContent{});
  std::vector<std::string> kinds;
  for (const auto& s : element_summaries(world)) kinds.push_back(s.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"image", "pen", "flip-card"}));
}

// What names an element that has text (a voting's results show it): its first line that is
// not blank, trimmed, at most 60 characters.
TEST_F(SnapshotWorld, SummariesCarryTheFirstLineOfAnElementsText) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> line;
  };
  std::string cyrillic;
  // The limit counts characters, not bytes. This letter takes two bytes in UTF-8, so a cut at 60
  // bytes would keep only 30 of the 65 letters.
  for (int i = 0; i < 65; ++i) cyrillic += "ж";
  std::string cut;
  for (int i = 0; i < 60; ++i) cut += "ж";
  // A no-break space counts as white space too, so a text made of it has no line. The ellipsis
  // comes on top of the sixty letters, so a cut line has 61 characters, while one of exactly sixty
  // gets no ellipsis.
  const Case cases[] = {
      {"one line", "Идея", "Идея"},
      {"the first of two", "  Идея  \nвторая", "Идея"},
      {"blank lines before it", "\n \n\tплан на май \n", "план на май"},
      {"only white space", " \n\u00a0 ", std::nullopt},
      {"empty", "", std::nullopt},
      {"sixty characters stay whole", cut, cut},
      {"longer lines are cut to sixty", cyrillic, cut + "\u2026"},
  };
  for (const Case& c : cases) {
    const core::Entity e = typed("sticker");
    plugin_text::TextBoxContent box;
    box.blocks = plugin_text::blocks_from_plain_text(c.text);
    ASSERT_TRUE(world.insert(e, box).has_value());
    const auto summaries = element_summaries(world);
    ASSERT_EQ(summaries.size(), 1u) << c.what;
    EXPECT_EQ(summaries[0].text, c.line) << c.what;
    // Removed so that the next row again finds exactly one summary, and index 0 is its own
    // element.
    ASSERT_TRUE(world.world_despawn(e).has_value());
  }
  (void)typed("sticker");
  EXPECT_EQ(element_summaries(world).at(0).text, std::nullopt) << "no text box";
}

TEST_F(SnapshotWorld, ATableRangeIsMergeableWhenItsCellsTileTheirRectangle) {
  const auto cells = table(3, 3);  // cells[r * 3 + c]
  const auto other = table(1, 2);
  const core::Entity loose = element();
  struct Case {
    const char* what;
    std::vector<core::Entity> selection;
    bool mergeable;
    bool in_table;
  };
  // Merging needs at least two cells that fill their bounding rectangle: three cells of a 2 × 2
  // block cover 3 of 4 places, and the diagonal 2 of 4. A loose element spoils the range wherever
  // it stands in the selection. In these rows a selection counts as in the table only when it is a
  // single cell, so the two answers are never both true.
  const std::vector<Case> cases{
      {"nothing", {}, false, false},
      {"one cell", {cells[0]}, false, true},
      {"two side by side", {cells[0], cells[1]}, true, false},
      {"2 × 2 block", {cells[0], cells[1], cells[3], cells[4]}, true, false},
      {"three of a 2 × 2 block", {cells[0], cells[1], cells[3]}, false, false},
      {"a diagonal", {cells[0], cells[4]}, false, false},
      {"a whole row of the other table", {other[0], other[1]}, true, false},
      {"with a loose element", {cells[0], loose}, false, false},
      {"a loose element first", {loose, cells[0]}, false, false},
      {"the loose element", {loose}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table_range_mergeable(world, c.selection), c.mergeable) << c.what;
    EXPECT_EQ(selection_in_table(world, c.selection), c.in_table) << c.what;
  }
  // A cell spanning two columns covers its neighbour's place: with the row below it tiles 2 × 2.
  ASSERT_TRUE(world.insert(cells[0], plugin_table::TableCellSpan{1, 2}).has_value());
  // The first cell now covers (0, 0) and (0, 1), and the two below cover (1, 0) and (1, 1), which
  // makes four places without overlap. In the next check (0, 1) is covered twice, so filling the
  // rectangle is not enough: no place may be taken by two cells.
  EXPECT_TRUE(table_range_mergeable(world, std::vector{cells[0], cells[3], cells[4]}));
  EXPECT_FALSE(table_range_mergeable(world, std::vector{cells[0], cells[1]})) << "two cells on one place";
  // A member of a table group that is not a cell itself counts as in the table.
  const core::Entity table_entity = world.get<core::GroupMember>(cells[0])->group;
  const core::Entity child = element();
  ASSERT_TRUE(world.insert(child, core::GroupMember{table_entity}).has_value());
  EXPECT_TRUE(selection_in_table(world, std::vector<core::Entity>{child}));
}

TEST(SnapshotZoom, ThePercentRoundsHalvesAwayFromZeroAndSaturates) {
  // 0.125 gives exactly 12.5, which rounds up to 13. 0.005f is slightly less than 0.005, and its
  // product with 100 becomes 0.5 only when rounded to float; in double it would stay below and
  // round to 0. The huge, infinite and NaN rows need an explicit answer, since converting such a
  // float to an integer is undefined in C++.
  const struct {
    float zoom;
    std::int32_t percent;
  } cases[] = {
      {1.0f, 100},
      {0.125f, 13},
      {0.005f, 1},
      {2.5f, 250},
      {1e9f, std::numeric_limits<std::int32_t>::max()},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<std::int32_t>::max()},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(zoom_percent_of(c.zoom), c.percent) << c.zoom;
}

// The id is held outside any board. An empty one replaces the old id instead of being ignored,
// which also keeps "u-1" from reaching later tests.
TEST(SnapshotOwner, TheLocalUserIdIsKeptUntilReplaced) {
  set_local_user_id("u-1");
  EXPECT_EQ(local_user_id(), "u-1");
  set_local_user_id("");
  EXPECT_EQ(local_user_id(), "");
}

}  // namespace
}  // namespace tarvel::desktop::board
