// The overdraw bound: which items of a deep stack are left out, and that a board of stacked
// translucent frames and shapes drawn on llvmpipe with the cut is the board drawn whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "host/internals.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/renderer/host/draw_order.hpp"
#include "tarvel/renderer/host/overdraw_cut.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/tool_response.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;
using scene::DrawBounds;
using scene::DrawItem;

DrawItem item_at(DrawBounds b, std::uint32_t order) {
  DrawItem item;
  item.plugin_id = "box";
  item.order = order;
  item.bounds = b;
  return item;
}

struct CutCase {
  const char* name;
  std::vector<DrawBounds> bottom_up;  // in draw order
  std::size_t depth;
  std::vector<std::uint32_t> kept;  // orders of the drawn items
};

class OverdrawCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(OverdrawCut, LeavesOutWhatLiesUnderDepthCoveringItems) {
  std::vector<DrawItem> list;
  for (std::uint32_t i = 0; i < GetParam().bottom_up.size(); ++i) list.push_back(item_at(GetParam().bottom_up[i], i));
  std::vector<DrawItem> kept;
  const std::size_t cut = cut_covered_items(list, GetParam().depth, kept);
  std::vector<std::uint32_t> orders;
  for (const DrawItem& item : cut ? kept : list) orders.push_back(item.order);
  EXPECT_EQ(orders, GetParam().kept);
  EXPECT_EQ(cut, list.size() - orders.size());
}

constexpr DrawBounds kRect{0, 0, 100, 80};
constexpr DrawBounds kLeft{-10, -10, 60, 90};
constexpr DrawBounds kRight{50, -10, 110, 90};
constexpr DrawBounds kNone{0, 0, 0, 0};
constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Stacks, OverdrawCut,
    ::testing::Values(
        CutCase{"identical_stack_keeps_its_top_depth", {kRect, kRect, kRect, kRect, kRect}, 3, {2, 3, 4}},
        CutCase{"no_deeper_than_the_depth", {kRect, kRect, kRect}, 3, {0, 1, 2}},
        CutCase{"depth_zero_draws_all", {kRect, kRect, kRect, kRect, kRect}, 0, {0, 1, 2, 3, 4}},
        CutCase{"larger_item_below_stays", {{-1, 0, 100, 80}, kRect, kRect, kRect}, 2, {0, 2, 3}},
        CutCase{"smaller_item_below_goes", {{10, 10, 20, 20}, kRect, kRect}, 2, {1, 2}},
        CutCase{"covered_by_two_halves_each_deep", {kRect, kLeft, kRight, kLeft, kRight}, 2, {1, 2, 3, 4}},
        CutCase{"one_half_deep_is_not_enough", {kRect, kLeft, kLeft, kRight}, 2, {0, 1, 2, 3}},
        CutCase{"cover_counts_items_above_only", {kRect, kRect, {10, 10, 20, 20}, kRect}, 2, {1, 2, 3}},
        CutCase{"items_without_bounds_always_drawn", {kNone, kRect, kRect, kRect, kNone}, 2, {0, 2, 3, 4}},
        CutCase{"unbounded_items_neither_cover_nor_go",
                {kRect, {-kInf, -kInf, kInf, kInf}, {-kInf, -kInf, kInf, kInf}, {0, 0, kInf, 80}},
                2,
                {0, 1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OverdrawCutPlugins, OnlyItemsOfTheSamePluginCover) {
  // A fill under the outlines of the elements above it stays; the deep outline goes.
  std::vector<DrawItem> list{item_at({10, 10, 90, 70}, 0), item_at(kRect, 1), item_at(kRect, 2), item_at(kRect, 3)};
  list[0].plugin_id = "fill";
  std::vector<DrawItem> kept;
  ASSERT_EQ(cut_covered_items(list, 2, kept), 1u);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].order, 0u);
  EXPECT_EQ(kept[1].order, 2u);
}

// Many distinct edges thin the grid; what is left out is still under `depth` items everywhere.
TEST(OverdrawCutGrid, ThinnedGridLeavesOutOnlyCoveredItems) {
  std::vector<DrawItem> list;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    const float d = 0.37f * float(i % 700);
    list.push_back(item_at({d, d * 0.5f, d + 300.0f, d * 0.5f + 200.0f}, i));
  }
  for (std::uint32_t i = 0; i < 400; ++i) list.push_back(item_at({-5, -5, 600, 500}, 2000 + i));
  std::vector<DrawItem> kept;
  const std::size_t cut = cut_covered_items(list, 256, kept);
  ASSERT_GT(cut, 0u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (std::ranges::any_of(kept, [&](const DrawItem& k) { return k.order == list[i].order; })) continue;
    // Left out: some point of it (its corners, its centre) under fewer than 256 items above fails.
    const DrawBounds& b = list[i].bounds;
    for (const auto& [x, y] : {std::pair{b.min_x, b.min_y}, std::pair{b.max_x, b.max_y},
                              std::pair{(b.min_x + b.max_x) / 2, (b.min_y + b.max_y) / 2}}) {
      std::size_t over = 0;
      for (std::size_t j = i + 1; j < list.size(); ++j) {
        const DrawBounds& c = list[j].bounds;
        over += c.min_x <= x && x <= c.max_x && c.min_y <= y && y <= c.max_y;
      }
      ASSERT_GE(over, 256u) << "item " << i;
    }
  }
}

// Stacks of translucent elements as peers write them, drawn whole and with the cut.
struct StackCase {
  const char* name;
  const char* kind;                   // "frame" or "shape"
  std::vector<const char*> colours;   // taken in turn, bottom up
  std::vector<int> opacities;         // fill opacity in percent, in turn
  bool chained = false;               // each frame placed in the one before
  // The largest channel difference allowed at the host's depth: none on a stack of alike
  // elements; the chain's nested frames lie between its deep frames and its top, so these start
  // their blending from another colour and settle a level or two apart.
  int max_difference;
};

class StackPixels : public testing::BoardPixelsTest, public ::testing::WithParamInterface<StackCase> {
 protected:
  static constexpr std::uint32_t kWidth = 320;
  static constexpr std::uint32_t kHeight = 240;
  static constexpr int kCount = 700;

  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    adopt(composition::default_plugin_set());
    make_board(kWidth, kHeight, gpu::TextureFormat::Rgba8UnormSrgb);
    camera = core::Camera{float(kWidth), float(kHeight), 150.0f, 110.0f, 1.0f};
  }

  void spawn_stack(const StackCase& c) {
    core::ToolResponse response;
    constexpr std::uint64_t kBand = std::uint64_t{1} << 32;
    for (int i = 0; i < kCount; ++i) {
      const std::uint64_t id = kBand + 1 + static_cast<std::uint64_t>(i);
      const char* colour = c.colours[std::size_t(i) % c.colours.size()];
      const int opacity = c.opacities[std::size_t(i) % c.opacities.size()];
      core::WorldCommand::Spawn s{id, {}};
      if (std::string(c.kind) == "frame") {
        s.components.emplace_back(json{{"type", "entity_type"}, {"entity_type", "frame"}});
        s.components.emplace_back(json{{"type", "frame"}, {"x", 150.0}, {"y", 120.0}, {"width", 240}, {"height", 160},
                                       {"title", "R"}, {"fillColor", colour}, {"fillOpacity", opacity}});
        if (c.chained && i > 0) s.components.emplace_back(json{{"type", "parent"}, {"entity", id - 1}});
      } else {
        s.components.emplace_back(json{{"type", "entity_type"}, {"entity_type", "shape"}});
        s.components.emplace_back(json{{"type", "shape"}, {"shape", "rect"}, {"position", {150.0, 110.0}},
                                       {"size", {220.0, 150.0}}, {"fillColor", colour}, {"fillOpacity", opacity},
                                       {"strokeColor", "#303030"}, {"strokeWidth", 2.0}, {"text", ""}});
      }
      response.commands.emplace_back(std::move(s));
    }
    host_apply_tool_response(*host, std::move(response));
    for (int pass = 0; pass < 2; ++pass)
      for (auto& system : host->plugin_set()->world_systems) system->run(host->world, host->tool_state());
  }

  // The last frame's draw list batched with `depth` and drawn afresh.
  testing::BoardImage drawn_with(std::size_t depth) {
    std::vector<DrawItem> list = internals(*host).render_caches.world.draw_list.list;
    const std::vector<scene::DrawBatch> batches = sort_and_batch(list, 0, depth);
    testing::BoardImage out;
    auto f = begin_texture_frame(host->backend()->target(), colour.create_view(), kWidth, kHeight, {1, 1, 1, 1});
    EXPECT_TRUE(f.has_value());
    if (!f) return out;
    out.draw_calls = merged_board_pass(*host, *host->backend(), *f, batches, camera, host->tool_state(), 1.0f, true);
    EXPECT_TRUE(submit_frame(queue, std::move(*f)).has_value());
    out.batches = batches;
    out.width = kWidth;
    out.height = kHeight;
    out.color = read(colour);
    return out;
  }

  static int max_difference(const testing::BoardImage& a, const testing::BoardImage& b) {
    int most = 0;
    for (std::size_t i = 0; i < a.color.size() && i < b.color.size(); ++i)
      most = std::max(most, std::abs(int(a.color[i]) - int(b.color[i])));
    return most;
  }
};

TEST_P(StackPixels, DrawnWithTheCutAsDrawnWhole) {
  const StackCase& c = GetParam();
  spawn_stack(c);
  const testing::BoardImage shown = frame();
  ASSERT_FALSE(shown.empty());
  const std::size_t listed = internals(*host).render_caches.world.draw_list.list.size();
  ASSERT_GT(listed, std::size_t{kCount});
  EXPECT_LT(shown.item_count(), listed) << "the host leaves the deep items out";
  const testing::BoardImage whole = drawn_with(0);
  testing::write_test_png(std::string("overdraw_") + c.name + "_cut", shown);
  testing::write_test_png(std::string("overdraw_") + c.name + "_whole", whole);
  // The picture is not the empty board: the stack shows.
  EXPECT_TRUE(std::ranges::any_of(whole.color, [](std::uint8_t v) { return v < 200; }));
  // How the difference falls with the depth, for the record.
  std::string by_depth;
  for (const std::size_t depth : {16u, 32u, 64u, 96u, 128u, 160u, 192u, 256u})
    by_depth += " " + std::to_string(depth) + ":" + std::to_string(max_difference(drawn_with(depth), whole));
  std::cout << c.name << " largest difference by depth" << by_depth << "\n";
  EXPECT_LE(max_difference(shown, whole), c.max_difference);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, StackPixels,
    ::testing::Values(StackCase{"frames_default", "frame", {"#F5F5F5"}, {60}, false, 0},
                      StackCase{"frames_chain", "frame", {"#2040C0"}, {20}, true, 2},
                      StackCase{"frames_faint", "frame", {"#E03020"}, {2}, false, 0},
                      StackCase{"frames_faintest", "frame", {"#2040C0"}, {1}, false, 0},
                      StackCase{"shapes_faintest", "shape", {"#E03020"}, {1}, false, 0},
                      StackCase{"frames_no_fill", "frame", {"none"}, {100}, false, 0},
                      StackCase{"shapes_translucent", "shape", {"#20A040"}, {30}, false, 0},
                      StackCase{"shapes_mixed", "shape", {"#E03020", "#2040C0", "#20A040"}, {10, 40, 25, 5}, false, 0},
                      StackCase{"frames_mixed", "frame", {"#E03020", "#F0C000", "#2040C0"}, {15, 50, 3}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel::renderer
