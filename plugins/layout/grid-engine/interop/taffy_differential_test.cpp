// The grid engine against taffy-layout (a general CSS grid engine, under Node) on random
// containers of the subset the layout containers use.
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/grid_engine/grid.hpp"

namespace {

using namespace tarvel::grid_engine;
using nlohmann::json;

// Indexed by the numeric value of ContentAlign, so the names must stay in the order of the
// enumerators.
constexpr const char* kContent[] = {"start", "center", "end", "space-between", "space-around", "space-evenly",
                                    "stretch"};
// Follows the order of ItemAlign in the same way.
constexpr const char* kItem[] = {"start", "center", "end"};

struct Case {
  GridStyle style;
  std::vector<GridItem> items;
};

// A percentage is sent as the fraction the engine holds, so 0.5 stands for half the grid area.
json dim_json(const Dimension& d) {
  return {{"kind", d.kind == Dimension::Kind::Percent ? "percent" : "length"}, {"value", d.value}};
}

// The round flag is not sent. The cases leave it at its default, so our results are in whole
// units.
json case_json(const Case& c) {
  const GridStyle& s = c.style;
  json items = json::array();
  for (const auto& it : c.items) items.push_back({{"w", dim_json(it.width)}, {"h", dim_json(it.height)}});
  return {{"width", s.width}, {"height", s.height}, {"pl", s.padding_left}, {"pr", s.padding_right},
          {"pt", s.padding_top}, {"pb", s.padding_bottom}, {"column_gap", s.column_gap}, {"row_gap", s.row_gap},
          {"columns", s.columns}, {"rows", s.rows}, {"justify", kContent[static_cast<int>(s.justify_content)]},
          {"align", kItem[static_cast<int>(s.align_items)]},
          {"align_content", kContent[static_cast<int>(s.align_content)]}, {"items", items}};
}

// All values come from one generator, so adding or reordering a draw changes every case after it.
// The standard fixes the numbers of mt19937 but not those of the distributions, so another
// standard library can produce other containers from the same seed.
Case random_case(std::mt19937& rng) {
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  Case c;
  GridStyle& s = c.style;
  s.width = std::round(uniform(50, 900));
  s.height = std::round(uniform(50, 700));
  s.padding_left = std::round(uniform(0, 40));
  s.padding_right = std::round(uniform(0, 40));
  s.padding_top = std::round(uniform(0, 40));
  s.padding_bottom = std::round(uniform(0, 40));
  s.column_gap = std::round(uniform(0, 30));
  s.row_gap = std::round(uniform(0, 30));
  s.columns = static_cast<std::uint32_t>(1 + pick(6));
  s.rows = static_cast<std::uint32_t>(pick(4));
  // Six choices leave out stretch, the last enumerator. align_content below draws from all seven.
  s.justify_content = static_cast<ContentAlign>(pick(6));
  s.align_items = static_cast<ItemAlign>(pick(3));
  s.align_content = static_cast<ContentAlign>(pick(7));
  // Padding can exceed the size: a width of 50 with 40 on both sides leaves -30, which is raised
  // to 1 here.
  const float aw = std::max(s.width - s.padding_left - s.padding_right, 1.0f);
  const float ah = std::max(s.height - s.padding_top - s.padding_bottom, 1.0f);
  // Gives 0 to 13 items, so empty containers and implicit rows both occur.
  const int n = pick(14);
  for (int i = 0; i < n; ++i) {
    // Sizes as the layout plugin hands them: at most the content area, at least 1.
    auto dim = [&](float available) {
      // One size in five is a percentage, in whole percents from 0 to 100.
      if (pick(5) == 0) return Dimension::percent(std::round(uniform(0, 100)) / 100.0f);
      return Dimension::length(std::min(available, std::round(uniform(1, available * 0.7f))));
    };
    c.items.push_back({dim(aw), dim(ah)});
  }
  return c;
}

// Passes all cases to one Node process and returns what it prints. If the process can't be started
// the result is empty, which the test then reports as a missing answer.
std::string run_peer(const json& cases) {
  const std::string input = std::string(TARVEL_GRID_PEER_DIR) + "/cases.json";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the peer opens it.
  std::ofstream(input) << cases.dump();
  const std::string cmd = std::string(TARVEL_NODE) + " " + TARVEL_GRID_PEER_DIR + "/grid_peer.mjs < " + input;
  std::string out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  while (const std::size_t got = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, got);
  pclose(pipe);
  return out;
}

TEST(GridEngineTaffy, AgreesOnRandomContainers) {
  std::mt19937 rng(86);
  std::vector<Case> cases;
  json all = json::array();
  for (int i = 0; i < 400; ++i) {
    cases.push_back(random_case(rng));
    all.push_back(case_json(cases.back()));
  }
  // With exceptions off, unreadable output becomes a discarded value, which fails the array check
  // below instead of throwing.
  const json peer = json::parse(run_peer(all), nullptr, false);
  ASSERT_TRUE(peer.is_array() && peer.size() == cases.size()) << "the taffy peer gave no answer";
  int mismatches = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto ours = layout_grid(cases[i].style, cases[i].items);
    for (std::size_t k = 0; k < ours.size(); ++k) {
      const json& p = peer[i][k];
      // The peer answers in case and item order, each box as x, y, width, height.
      const float want[4] = {p[0].get<float>(), p[1].get<float>(), p[2].get<float>(), p[3].get<float>()};
      const float got[4] = {ours[k].x, ours[k].y, ours[k].width, ours[k].height};
      for (int f = 0; f < 4; ++f) {
        // Values are compared exactly. Every differing field is counted but only the first ten are
        // printed: 25 differences give ten messages and a final count of 25.
        if (got[f] != want[f] && ++mismatches <= 10) {
          ADD_FAILURE() << "case " << i << " item " << k << " field " << f << ": ours " << got[f] << ", taffy "
                        << want[f] << "\n" << all[i].dump();
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
