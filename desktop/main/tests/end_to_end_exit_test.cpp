// The program end to end: how soon it ends when asked to on a board that costs it work.
#include <cstdio>

#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

constexpr std::uint64_t kBand = std::uint64_t{1} << 32;
// Thirty times past the depth bound. A longer chain's first frame is shaded for tens of seconds
// on a software rasteriser sharing two busy cores.
constexpr int kChain = 2'000;
constexpr std::string_view kFlatWarning = "parents deep: they are drawn as top-level elements";
constexpr std::string_view kBuilding = "building board plan";
constexpr std::string_view kDeadline = "did not end within its exit deadline";

// Frames each placed in the one before through its parent, far past the depth bound.
json frame_chain(int n) {
  json entities = json::array();
  for (int i = 0; i < n; ++i) {
    json components = json::array(
        {json{{"type", "frame"}, {"x", 2}, {"y", 2}, {"width", 400}, {"height", 300}, {"title", "R"}}});
    if (i > 0) components.push_back({{"type", "parent"}, {"entity", kBand + 100 + i - 1}});
    entities.push_back({{"entity", kBand + 100 + i}, {"components", std::move(components)}});
  }
  return entities;
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Asked to end, by a SIGTERM or by closing its window, while the deep board is still being
// loaded, while its world is being built, while its first frame is drawn and once it is drawn,
// the program is gone within two seconds each time, by itself: the work in flight stops, no
// exit deadline ends it. The open board said once that it draws the rest of the chain flat.
TEST_F(EndToEnd, OnADeepFrameChainTheProgramEndsWithinTwoSecondsOfBeingAsked) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  service_.command({{"cmd", "seed_entities"}, {"board", "plan"}, {"entities", frame_chain(kChain)}});
  enum class When { Loading, Building, Drawing, Open };
  struct Case {
    const char* name;
    When when;
    bool close;  // the window closed, else a SIGTERM
  };
  const Case cases[] = {{"deep_term_loading", When::Loading, false},   {"deep_close_loading", When::Loading, true},
                        {"deep_term_building", When::Building, false}, {"deep_close_building", When::Building, true},
                        {"deep_close_drawing", When::Drawing, true},   {"deep_term_open", When::Open, false},
                        {"deep_close_open", When::Open, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserWindow anna = signed_in_on_plan(x, c.name);
    ASSERT_TRUE(anna.find_window()) << anna.output();
    if (c.when == When::Building) {
      ASSERT_TRUE(eventually([&] { return anna.output().find(kBuilding) != std::string::npos; }, 180s))
          << anna.output();
    } else if (c.when != When::Loading) {
      // The world built, its first frame under way.
      ASSERT_TRUE(eventually([&] { return anna.output().find(kFlatWarning) != std::string::npos; }, 180s))
          << anna.output();
      EXPECT_EQ(count_of(anna.output(), kFlatWarning), 1u) << anna.output();
      if (c.when == When::Open) anna.drawn(180s);  // the board drawn, the program idle on it
    }
    const auto asked = std::chrono::steady_clock::now();
    if (c.close) {
      anna.close();
    } else {
      anna.terminate();
    }
    const auto status = anna.wait_exit(2s);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
    std::printf("%s: ended %.0f ms after being asked\n", c.name, ms);
    ASSERT_TRUE(status.has_value()) << anna.output();
    EXPECT_EQ(*status, 0) << anna.output();
    EXPECT_EQ(anna.output().find(kDeadline), std::string::npos) << anna.output();
  }
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
