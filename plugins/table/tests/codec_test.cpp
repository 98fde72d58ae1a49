// The three table codecs and the descriptor: how numbers are read, what is written back, the
// markers a cell gets, and what a cell reports to the selection.
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/table/components.hpp"
#include "tarvel/plugins/table/descriptor.hpp"
#include "tarvel/plugins/table/factory.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;
using plugin_table::TableCellSpan;
using plugin_table::TableMeta;

// The world is declared first because `e` is spawned from it while the members are being
// initialised. A test that builds a second `Codecs` gets a separate world, so components left by
// an earlier step cannot reach it.
struct Codecs {
  core::World world;
  std::unique_ptr<core::ComponentFactory> meta = plugin_table::make_table_meta_factory();
  std::unique_ptr<core::ComponentFactory> cell = plugin_table::make_table_cell_factory();
  std::unique_ptr<core::ComponentFactory> span = plugin_table::make_table_cell_span_factory();
  core::Entity e = world.spawn_empty_entity();
};

TEST(TableCodecs, TableMetaReadsOnlyNonNegativeIntegers) {
  struct Case {
    const char* name;
    json in;
    TableMeta want;
  };
  // A key that is missing, negative, fractional or a string reads as 1, but a stored 0 stays 0.
  // The number 3.0 also reads as 1: its value is whole, yet the JSON holds it as a floating-point
  // number. No upper limit is applied on reading, so 1000000000000 rows survive.
  const Case cases[] = {
      {"no keys", {{"type", "table.meta"}}, {1, 1}},
      {"zero rows stored", {{"rows", 0}, {"cols", 4}}, {0, 4}},
      {"negative", {{"rows", -2}}, {1, 1}},
      {"fraction", {{"rows", 2.5}}, {1, 1}},
      {"written with a fraction part", {{"rows", 3.0}}, {1, 1}},
      {"string", {{"rows", "3"}}, {1, 1}},
      {"huge kept", {{"rows", 1000000000000ull}, {"cols", 2}}, {1000000000000ull, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Codecs k;
    ASSERT_TRUE(k.meta->insert_from_json(k.world, k.e, c.in));
    EXPECT_EQ(*k.world.get<TableMeta>(k.e), c.want);
    EXPECT_TRUE(k.world.has<core::SerializeTransform>(k.e));
    // Both counts are written even when the input had neither: an object holding just the type
    // comes back with rows 1 and cols 1.
    EXPECT_EQ(*k.meta->to_json(k.world, k.e),
              (json{{"type", "table.meta"}, {"rows", c.want.rows}, {"cols", c.want.cols}}));
  }
}

TEST(TableCodecs, CellKeepsItsSpanAndWritesItBack) {
  Codecs k;
  const json in{{"type", "table.cell"}, {"row", 2}, {"col", 1}, {"colSpan", 3}};
  ASSERT_TRUE(k.cell->insert_from_json(k.world, k.e, in));
  EXPECT_EQ(*k.world.get<core::TableCellMeta>(k.e), (core::TableCellMeta{2, 1}));
  // The JSON gives colSpan alone, so the side it leaves out is taken as 1.
  EXPECT_EQ(*k.world.get<TableCellSpan>(k.e), (TableCellSpan{1, 3}));
  EXPECT_TRUE(k.world.has<core::SkipTextScaleBake>(k.e));
  EXPECT_TRUE(k.world.has<core::OwnedGroupMember>(k.e));
  EXPECT_TRUE(k.world.has<core::SerializeTransform>(k.e));
  // Equality with the input also proves what is left out: rowSpan is 1 here and must not appear in
  // the cell's JSON.
  EXPECT_EQ(*k.cell->to_json(k.world, k.e), in);

  // Setting the place again keeps a span the JSON does not mention.
  ASSERT_TRUE(k.world.insert(k.e, TableCellSpan{2, 2}));
  // This JSON has no span keys at all, so the 2 × 2 span inserted above has to survive while the
  // place moves from (2, 1) to (0, 0).
  ASSERT_TRUE(k.cell->set_from_json(k.world, k.e, {{"type", "table.cell"}, {"row", 0}, {"col", 0}}));
  EXPECT_EQ(*k.world.get<TableCellSpan>(k.e), (TableCellSpan{2, 2}));
  EXPECT_EQ(*k.cell->to_json(k.world, k.e),
            (json{{"type", "table.cell"}, {"row", 0}, {"col", 0}, {"rowSpan", 2}, {"colSpan", 2}}));

  // A 1 × 1 span is not stored by the cell reader, but is by the span's own.
  Codecs plain;
  // Row and column are missing as well, and the insert still succeeds.
  ASSERT_TRUE(plain.cell->insert_from_json(plain.world, plain.e, {{"rowSpan", 1}, {"colSpan", 1}}));
  EXPECT_FALSE(plain.world.has<TableCellSpan>(plain.e));
  ASSERT_TRUE(plain.span->insert_from_json(plain.world, plain.e, {{"rowSpan", 1}, {"colSpan", 1}}));
  // Unlike the cell codec, the span codec writes a side of 1, so a 1 × 1 span makes the full round
  // trip.
  EXPECT_EQ(*plain.span->to_json(plain.world, plain.e), (json{{"type", "table.cell.span"}, {"rowSpan", 1}, {"colSpan", 1}}));
  // Removing through the cell codec takes the place and the ownership marker away but leaves the
  // span, which has a codec of its own.
  ASSERT_TRUE(plain.cell->remove(plain.world, plain.e));
  EXPECT_FALSE(plain.world.has<core::TableCellMeta>(plain.e));
  EXPECT_FALSE(plain.world.has<core::OwnedGroupMember>(plain.e));
  EXPECT_TRUE(plain.world.has<TableCellSpan>(plain.e));
}

TEST(TableCodecs, InsertIntoADeadEntityFailsWithTheCodecsText) {
  Codecs k;
  ASSERT_TRUE(k.world.world_despawn(k.e));
  // The handle outlives its entity. Each codec must report the failed insert under its own prefix,
  // treat removal as already done and return no JSON.
  for (const auto& [factory, prefix] : {std::pair{k.meta.get(), "Failed to insert TableMeta: "},
                                        std::pair{k.cell.get(), "Failed to insert TableCellMeta: "},
                                        std::pair{k.span.get(), "Failed to insert TableCellSpan: "}}) {
    const auto r = factory->insert_from_json(k.world, k.e, json::object());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with(prefix)) << r.error().text;
    EXPECT_TRUE(factory->remove(k.world, k.e));
    EXPECT_FALSE(factory->to_json(k.world, k.e));
  }
}

TEST(TableDescriptor, OwnershipCapabilitiesAndCellProps) {
  core::World world;
  const core::Entity table = world.spawn_empty_entity();
  (void)world.insert(table, core::EntityType{"table"});
  const core::Entity cell = world.spawn_empty_entity();
  (void)world.insert(cell, core::EntityType{"table-cell"});
  (void)world.insert(cell, core::GroupMember{table});
  (void)world.insert(cell, core::TableCellMeta{1, 2});
  (void)world.insert(cell, core::Transform{100, 50, 1, -2, 0, 0});
  const core::Entity other = world.spawn_empty_entity();  // a member of another type
  (void)world.insert(other, core::EntityType{"shape"});
  (void)world.insert(other, core::GroupMember{table});
  const core::Entity stranger = world.spawn_empty_entity();

  const auto d = plugin_table::make_table_descriptor();
  EXPECT_EQ(d->capabilities(world, table), (std::vector<std::string>{"table"}));
  // The second entity is a plain shape, so membership in the table's group is what gives ownership
  // and the three capabilities, not the type "table-cell".
  for (core::Entity e : {cell, other}) {
    EXPECT_TRUE(d->owns_entity(world, e));
    EXPECT_EQ(d->capabilities(world, e), (std::vector<std::string>{"table", "shape", "text"}));
  }
  EXPECT_FALSE(d->owns_entity(world, stranger));
  EXPECT_TRUE(d->capabilities(world, stranger).empty());
  EXPECT_FALSE(d->element_props(world, table));
  EXPECT_FALSE(d->element_props(world, cell)) << "no text box yet";

  plugin_text::TextBoxContent box = plugin_text::text_box_content_new(80);
  box.center = {10, 0};
  (void)world.insert(cell, box);
  const json props = *d->element_props(world, cell);
  // No box height: the width stands in, times |scale y|.
  EXPECT_EQ(props["text"]["boxWidth"], 80.0);
  // The cell's transform has a y scale of -2, so the height is 80 × 2 = 160; the sign must not
  // make it negative.
  EXPECT_EQ(props["text"]["boxHeight"], 160.0);
  EXPECT_EQ(props["text"]["effectiveBoxHeight"], 160.0);
  // The box centre lands at x = 100 + 10 = 110 and y = 50. Half the width is 40 and half the
  // height 80, which gives 70 to 150 across and -30 to 130 down.
  EXPECT_EQ(props["text"]["textWorldBounds"],
            (json{{"min", {{"x", 70.0}, {"y", -30.0}}}, {"max", {{"x", 150.0}, {"y", 130.0}}}}));
  // No span was stored on this cell, so both sides are reported as 1.
  EXPECT_EQ(props["tableCellMeta"], (json{{"row", 1}, {"col", 2}, {"rowSpan", 1}, {"colSpan", 1}}));
  EXPECT_EQ(props["groupId"], table.to_bits());
}

}  // namespace
