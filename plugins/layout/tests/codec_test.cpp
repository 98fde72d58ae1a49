// The "layout" and "layout-item" codecs: lenient reading, writing back, completing the
// container entity, the failure texts, and the orderings of members.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/layout/factory.hpp"
#include "tarvel/plugins/layout/order.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_layout;
using nlohmann::json;

LayoutContainer read(const char* text) { return read_layout_container(json::parse(text)); }

// Each case names a few keys and expects the defaults for the rest: mode None, gaps 16 and padding
// 24.
TEST(LayoutCodec, ReadsContainersLeniently) {
  struct Case {
    const char* json;
    LayoutMode mode;
    float gap_x, gap_y;
    std::array<float, 4> padding;  // top, right, bottom, left
  };
  // Both column and row read as Grid, an unknown mode as None. A gap fills both axes, but gapY
  // wins on its own: gap 8 with gapY 2 gives 8 and 2. In a padding object bottom falls back to top
  // and left to right, so top 4 and right 6 give 4, 6, 4, 6. A plain number counts only as
  // paddingAll, and a padding key, even a null one, keeps paddingAll from being used.
  const Case cases[] = {
      {R"({"mode": "column"})", LayoutMode::Grid, 16, 16, {24, 24, 24, 24}},
      {R"({"mode": "row"})", LayoutMode::Grid, 16, 16, {24, 24, 24, 24}},
      {R"({"mode": "flex"})", LayoutMode::None, 16, 16, {24, 24, 24, 24}},
      {R"({"gap": 8})", LayoutMode::None, 8, 8, {24, 24, 24, 24}},
      {R"({"gap": 8, "gapY": 2})", LayoutMode::None, 8, 2, {24, 24, 24, 24}},
      {R"({"padding": {"top": 4}})", LayoutMode::None, 16, 16, {4, 4, 4, 4}},
      {R"({"padding": {"top": 4, "right": 6}})", LayoutMode::None, 16, 16, {4, 6, 4, 6}},
      {R"({"padding": 10})", LayoutMode::None, 16, 16, {24, 24, 24, 24}},
      {R"({"padding": "x"})", LayoutMode::None, 16, 16, {24, 24, 24, 24}},
      {R"({"paddingAll": 10})", LayoutMode::None, 16, 16, {10, 10, 10, 10}},
      {R"({"padding": null, "paddingAll": 10})", LayoutMode::None, 16, 16, {24, 24, 24, 24}},
      {R"({"gap": null, "gapX": "3"})", LayoutMode::None, 16, 16, {24, 24, 24, 24}},
  };
  for (const Case& c : cases) {
    const LayoutContainer got = read(c.json);
    EXPECT_EQ(got.mode, c.mode) << c.json;
    EXPECT_EQ(got.gap_x, c.gap_x) << c.json;
    EXPECT_EQ(got.gap_y, c.gap_y) << c.json;
    EXPECT_EQ((std::array{got.padding_top, got.padding_right, got.padding_bottom, got.padding_left}), c.padding)
        << c.json;
  }
  // Writing gives the mode that was understood, not the word that was read, so a round trip turns
  // column into grid.
  EXPECT_EQ(write_layout_container(read(R"({"mode": "column"})"))["mode"], "grid");
  EXPECT_EQ(write_layout_container(read(R"({"mode": "weird"})"))["mode"], "none");
}

TEST(LayoutCodec, ReadsEnumerationsCountsAndSorts) {
  EXPECT_EQ(read(R"({"justify": "Center"})").justify, LayoutJustify::Start);
  EXPECT_EQ(read(R"({"justify": "space-evenly", "align": "end", "alignContent": "stretch"})").justify,
            LayoutJustify::SpaceEvenly);
  EXPECT_EQ(read(R"({"alignContent": "stretch"})").align_content, LayoutAlignContent::Stretch);
  // The JSON type counts, not the value: 3.0 parses as a floating-point number and is refused
  // although it is whole.
  for (const char* bad : {R"({"gridColumns": 3.0})", R"({"gridColumns": -1})", R"({"gridColumns": "3"})"}) {
    EXPECT_EQ(read(bad).grid_columns, 0u) << bad;
  }
  EXPECT_EQ(read(R"({"gridColumns": 4294967295, "gridRows": 4294967298})").grid_columns, 4294967295u);
  // Larger integers are cut to their low 32 bits, not clamped: 4294967298 is 2^32 + 2 and gives 2.
  EXPECT_EQ(read(R"({"gridRows": 4294967298})").grid_rows, 2u);

  // There is no sort when the key is "manual" after trimming, empty or not a string, or when the
  // sort is not an object.
  for (const char* none : {R"({"sort": {"key": " manual "}})", R"({"sort": {"key": ""}})", R"({"sort": {"key": 5}})",
                           R"({"sort": null})", R"({"sort": "sticker.author"})"}) {
    EXPECT_FALSE(read(none).sort) << none;
  }
  EXPECT_EQ(read(R"({"sort": {"key": " sticker.author "}})").sort, (LayoutSort{"sticker.author", false}));
  // The direction must match "desc" in case; "DESC" reads as ascending.
  EXPECT_EQ(read(R"({"sort": {"key": "sticker.author", "direction": "DESC"}})").sort,
            (LayoutSort{"sticker.author", false}));
  EXPECT_EQ(read(R"({"sort": {"key": "added_to_layout", "direction": "desc"}})").sort,
            (LayoutSort{"added_to_layout", true}));
}

TEST(LayoutCodec, WritesContainersAndNonFiniteNumbersAsNull) {
  LayoutContainer c;
  c.mode = LayoutMode::Grid;
  c.gap_x = 8;
  c.gap_y = std::numeric_limits<float>::quiet_NaN();
  c.padding_left = std::numeric_limits<float>::infinity();
  c.sort = LayoutSort{"sticker.author", true};
  const json out = write_layout_container(c);
  EXPECT_EQ(out, json::parse(R"({"type": "layout", "mode": "grid", "wrap": "no-wrap", "gap": 8.0, "gapX": 8.0,
      "gapY": null, "padding": {"top": 24.0, "right": 24.0, "bottom": 24.0, "left": null}, "justify": "start",
      "align": "start", "alignContent": "start", "gridColumns": 0, "gridRows": 0,
      "sort": {"key": "sticker.author", "direction": "desc"}})"))
      << out.dump();
  const LayoutContainer back = read_layout_container(out);
  EXPECT_EQ(back.gap_y, 8.0f);  // a null "gapY" falls back to "gap"
  EXPECT_EQ(back.padding_left, 24.0f);
  EXPECT_EQ(back.gap_x, 8.0f);
  EXPECT_EQ(back.sort, c.sort);
  // With gap_x NaN, both "gap" and "gapX" are written as null, so nothing is left to fall back on
  // and the default 16 returns.
  c.gap_x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(read_layout_container(write_layout_container(c)).gap_x, 16.0f);
}

TEST(LayoutCodec, ReadsAndWritesItems) {
  const ecs::Entity self(3, 1);
  // A bare number means pixels, while an unknown unit such as cm drops the value and gives Auto.
  const LayoutItem bare = read_layout_item(json::parse(R"({"width": 120, "height": {"kind": "cm", "value": 3}})"), self);
  EXPECT_EQ(bare.width, (LayoutLength{LayoutLengthKind::Px, 120}));
  EXPECT_EQ(bare.height.kind, LayoutLengthKind::Auto);
  EXPECT_EQ(bare.container, self);
  const json written = write_layout_item(bare);
  EXPECT_EQ(written["width"], json::parse(R"({"kind": "px", "value": 120.0})"));
  EXPECT_EQ(written["height"], json::parse(R"({"kind": "auto"})"));

  struct OrderCase {
    const char* json;
    std::int32_t order;
  };
  // Orders must be JSON integers and keep their low 32 bits: 4294967297 is 2^32 + 1 and gives 1,
  // and 2^40 gives 0. The value 18446744073709551615 does not fit a signed 64-bit integer and
  // reads as 0; cutting it would have given -1.
  for (const OrderCase& c : {OrderCase{R"({"order": 2.0})", 0}, {R"({"order": 4294967297})", 1},
                             {R"({"order": -3})", -3}, {R"({"order": 1099511627776})", 0},
                             {R"({"order": 18446744073709551615})", 0}, {R"({"order": "2"})", 0}}) {
    EXPECT_EQ(read_layout_item(json::parse(c.json), self).order, c.order) << c.json;
  }
  // The values 7 and 4294967295 leave the upper half of the packed entity zero. They are refused
  // like the negative number and the string, and the item's own entity stands in as container.
  for (const char* own : {R"({})", R"({"container": 7})", R"({"container": 4294967295})",
                          R"({"container": -5})", R"({"container": "8589934593"})"}) {
    EXPECT_EQ(read_layout_item(json::parse(own), self).container, self) << own;
  }
  // 8589934593 is 2 * 2^32 + 1: the low half gives the entity's first part, 1, and the high half
  // its second, 2.
  EXPECT_EQ(read_layout_item(json::parse(R"({"container": 8589934593})"), self).container, ecs::Entity(1, 2));
  EXPECT_EQ(read_layout_item(json::parse(R"({"width": {"kind": "percent", "value": "x"}})"), self).width,
            (LayoutLength{LayoutLengthKind::Percent, 0}));
}

TEST(LayoutCodec, CompletesTheContainerEntity) {
  core::World world;
  const auto e = world.spawn_empty_entity();
  (void)world.insert(e, core::EntityType{"shape"});
  const auto factory = make_layout_factory();
  // The entity already has the type shape, so the checks below show that inserting overwrites an
  // existing type.
  ASSERT_TRUE(factory->insert_from_json(world, e, json::parse(R"({"mode": "grid"})")));
  EXPECT_EQ(world.get<core::EntityType>(e)->name, "layout");
  EXPECT_EQ(*world.get<core::ZIndex>(e), (core::ZIndex{-1000000, core::kNormalLayer}));
  EXPECT_TRUE(world.has<core::SuppressInlineText>(e));
  EXPECT_TRUE(world.has<core::ElementMarker>(e));

  // A fresh tracker shows only what the set call changes: it records the container but does not
  // touch the z-index again.
  world.tracker() = core::ChangeTracker{};
  ASSERT_TRUE(factory->set_from_json(world, e, json::parse(R"({"mode": "grid"})")));
  EXPECT_EQ(world.tracker().tracker_set_for_type(ecs::component_id<core::ZIndex>()), nullptr);
  EXPECT_TRUE(world.tracker().tracker_set_for_type(ecs::component_id<LayoutContainer>())->contains(e));

  // Removal takes back the container and the text suppression, but the z-index and the type layout
  // stay on the entity.
  ASSERT_TRUE(factory->remove(world, e));
  EXPECT_FALSE(world.has<LayoutContainer>(e));
  EXPECT_FALSE(world.has<core::SuppressInlineText>(e));
  EXPECT_TRUE(world.has<core::ZIndex>(e));
  EXPECT_EQ(world.get<core::EntityType>(e)->name, "layout");
}

TEST(LayoutCodec, FailsOnADeadEntityWithItsText) {
  core::World world;
  const auto e = world.spawn_empty_entity();
  (void)world.world_despawn(e);
  const auto layout = make_layout_factory();
  const auto item = make_layout_item_factory();
  const json j = json::object();
  const std::pair<core::ApplyResult, const char*> cases[] = {
      {layout->insert_from_json(world, e, j), "Failed to insert layout: "},
      {layout->set_from_json(world, e, j), "Failed to set layout component: "},
      {item->insert_from_json(world, e, j), "Failed to insert layout-item: "},
      {item->set_from_json(world, e, j), "Failed to set layout-item component: "},
  };
  for (const auto& [result, prefix] : cases) {
    ASSERT_FALSE(result) << prefix;
    EXPECT_TRUE(result.error().text.starts_with(prefix)) << result.error().text;
  }
}

TEST(LayoutOrder, SortsByAuthorDescendingWithMissingFirstAndStableTies) {
  core::World world;
  std::vector<MemberKey> members;
  const char* authors[] = {"bob", nullptr, "Alice", "bob", nullptr, "Émile", "émile"};
  for (int i = 0; i < 7; ++i) {
    const auto e = world.spawn_empty_entity();
    if (authors[i] != nullptr) {
      (void)world.insert(e, LayoutSortMetadata{{{"sticker.author", "Author", std::string(authors[i])}}});
    }
    members.push_back({e, i});
  }
  const LayoutSort sort{"sticker.author", true};
  // Descending order does not reverse ties: the two "bob" entries stay as 0, 3, and "Alice" comes
  // last.
  stable_member_sort(members, [&](const MemberKey& a, const MemberKey& b) {
    return compare_sorted_items(sort, world, a, b);
  });
  std::vector<std::int32_t> orders;
  for (const auto& m : members) orders.push_back(m.order);
  // No author first; "émile" equals "Émile" once lower-cased and keeps container order.
  EXPECT_EQ(orders, (std::vector<std::int32_t>{1, 4, 5, 6, 0, 3, 2}));

  // Numbers before texts before flags; NaN equals every number, and the sort stays in bounds.
  std::vector<MemberKey> mixed;
  // Because NaN equals every number while 1 is less than 2, the comparison is no strict weak
  // ordering, and std::sort or std::stable_sort would have undefined behaviour with it. The sort
  // under test must cope.
  const LayoutSortValue values[] = {true, std::string("a"), 2.0, std::nan(""), 1.0, false};
  for (int i = 0; i < 30; ++i) {
    const auto e = world.spawn_empty_entity();
    (void)world.insert(e, LayoutSortMetadata{{{"k", "K", values[i % 6]}}});
    mixed.push_back({e, i});
  }
  stable_member_sort(mixed, [&](const MemberKey& a, const MemberKey& b) {
    return compare_sorted_items(LayoutSort{"k", false}, world, a, b);
  });
  // Only the count and the last kind are checked, since NaN leaves the order among the numbers
  // open. Ten of the 30 values are flags, which belong at the end.
  EXPECT_EQ(mixed.size(), 30u);
  EXPECT_TRUE(std::holds_alternative<bool>(*sort_value_for_key(world, mixed.back().entity, "k")));
}

TEST(LayoutOrder, ContainerAndReadingOrder) {
  EXPECT_TRUE(compare_container_order({ecs::Entity(9, 1), 0}, {ecs::Entity(1, 1), 1}));
  // On equal orders the entity's second part outweighs the first, as in the packed value: 2^32 + 9
  // is less than 2 * 2^32 + 1.
  EXPECT_TRUE(compare_container_order({ecs::Entity(9, 1), 1}, {ecs::Entity(1, 2), 1}));
  // The arguments are x and y of one point, then of the other: the smaller y comes first, and
  // equal y falls to the smaller x.
  EXPECT_TRUE(compare_reading_order(5, 1, 0, 2));
  EXPECT_TRUE(compare_reading_order(0, 1, 5, 1));
  const float nan = std::nanf("");
  // Neither side precedes the other, so a NaN position counts as a tie.
  EXPECT_FALSE(compare_reading_order(nan, nan, 0, 0));
  EXPECT_FALSE(compare_reading_order(0, 0, nan, nan));
}

}  // namespace
