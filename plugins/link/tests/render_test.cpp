// The link badges drawn on Mesa's software GL through the canvas host's render path: where the
// badge goes, the arrows, the favicon card, failures, the badge cap and the host setting.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>

#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/entity_link.hpp"
#include "tarvel/plugins/link/register.hpp"
#include "tarvel/plugins/link/render.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_link {
namespace {

using renderer::testing::Pixel;
using renderer::testing::write_test_png;

constexpr std::uint32_t kW = 400, kH = 240;

TEST(LinkBadgeRect, TheFiguresOfThePlacement) {
  const core::Camera camera{800, 600, 0, 0, 2};
  const auto r = link_badge_rect(0, 0, 100, 50, 0, camera);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->min, (std::array<float, 2>{572, 304}));
  EXPECT_EQ(r->max, (std::array<float, 2>{596, 328}));
  EXPECT_FALSE(link_badge_rect(0, 0, 15.5f, 50, 0, camera)) << "31 pixels wide";
  EXPECT_TRUE(link_badge_rect(0, 0, 16, 16, 0, camera)) << "32 by 32";
  // A quarter turn about the centre (50, 25): the top-right corner goes to (75, 75).
  const auto turned = link_badge_rect(0, 0, 100, 50, float(M_PI / 2), camera);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->max[0], 400 + 150 - 4);
  EXPECT_EQ(turned->min[1], 300 + 150 + 4);
}

class LinkPixels : public renderer::testing::BoardPixelsTest {
 protected:
  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    auto set = scene::plugin_set_new();
    register_link(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(kW, kH);
    links = plugin<LinkRenderer>();
    previous_ = utils::set_log_sink([this](utils::LogLevel level, std::string_view target, std::string_view m) {
      std::lock_guard lock(mutex_);
      if (level == utils::LogLevel::Warn && target == "tarvel_plugin_link::render") warnings.emplace_back(m);
    });
  }
  void TearDown() override {
    utils::set_log_sink(previous_);
    BoardPixelsTest::TearDown();
  }
  core::Entity linked(float x, float y, float w, float h, core::EntityLink link) {
    const core::Entity e = host->world.spawn_empty_entity();
    EXPECT_TRUE(host->world.insert(e, core::Transform{x, y, 1, 1, 0, 0}));
    EXPECT_TRUE(host->world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2}));
    EXPECT_TRUE(host->world.insert(e, std::move(link)));
    host->world.tracker().mark_changed<core::EntityLink>(e);
    return e;
  }
  renderer::testing::BoardImage draw() { return frame({0.5, 0.5, 0.5, 1.0}); }
  LinkRenderer* links = nullptr;
  std::vector<std::string> warnings;
  std::mutex mutex_;
  utils::LogSink previous_;
};

// Blue of the arrows, white of the card.
bool blue(Pixel p) { return p.b > 180 && p.r < 150 && int(p.b) - int(p.r) > 60; }
bool white(Pixel p) { return p.r > 245 && p.g > 245 && p.b > 245; }

TEST_F(LinkPixels, ArrowsThenTheFaviconAndAFailureKeepsTheArrow) {
  // Box (−100, −50)–(100, 50) at the view centre: the badge spans screen (272, 74)–(296, 98).
  (void)linked(0, 0, 200, 100, {"https://site.test/page", "https://api.test/link/favicon?url=a"});
  (void)linked(-40, 60, 100, 80, {"/inside", std::nullopt});
  auto f = draw();
  write_test_png("link_badges_arrows", f);
  ASSERT_EQ(links->badges().size(), 2u);
  EXPECT_EQ(links->badges()[0].badge_type, 1.0f);
  EXPECT_EQ(links->badges()[1].badge_type, 0.0f);
  EXPECT_TRUE(std::holds_alternative<FaviconLoading>(links->favicon_map().at("https://api.test/link/favicon?url=a")));
  EXPECT_TRUE(links->is_animating());
  EXPECT_TRUE(white(f.at(275, 77))) << f.at(275, 77);
  int arrow = 0;
  for (std::uint32_t y = 74; y < 98; ++y)
    for (std::uint32_t x = 272; x < 296; ++x) arrow += blue(f.at(x, y));
  EXPECT_GT(arrow, 20);

  // The favicon arrives: a red 16 × 16 picture in the 14-pixel square of a white card.
  // Red with a middle green: a colour-space conversion on the way shows in the green.
  picture::Rgba8 red{std::vector<std::uint8_t>(16 * 16 * 4), 16, 16};
  for (std::size_t i = 0; i < red.pixels.size(); i += 4) red.pixels[i] = 255, red.pixels[i + 1] = 128, red.pixels[i + 3] = 255;
  links->loaded_favicons()->borrow_mut()->push_back({"https://api.test/link/favicon?url=a", red});
  f = draw();
  write_test_png("link_badges_favicon", f);
  EXPECT_EQ(links->badges()[0].badge_type, 2.0f);
  const Pixel middle = f.at(284, 86);
  EXPECT_TRUE(middle.r > 240 && std::abs(int(middle.g) - 128) < 6 && middle.b < 20) << middle;
  EXPECT_TRUE(white(f.at(274, 86))) << "the card around the favicon";
  EXPECT_FALSE(links->is_animating());
}

TEST_F(LinkPixels, AChangedLinkLeavesTheOtherBadgesShown) {
  (void)linked(0, 0, 200, 100, {"/one", std::nullopt});
  const core::Entity other = linked(-40, 60, 100, 80, {"/two", std::nullopt});
  (void)draw();
  ASSERT_EQ(links->badges().size(), 2u);
  const LinkBadgeInstance kept = links->badges()[0];
  // Only the second is prepared again; the first's badge is still drawn, once.
  *host->world.get_mut<core::EntityLink>(other) = {"https://site.test/", std::nullopt};
  host->world.tracker().mark_changed<core::EntityLink>(other);
  const auto f = draw();
  ASSERT_EQ(links->badges().size(), 2u);
  EXPECT_EQ(links->badges()[0], kept);
  EXPECT_EQ(links->badges()[1].badge_type, 1.0f);
  const auto x = std::uint32_t(kept.rect_min[0] + 3), y = std::uint32_t(kept.rect_min[1] + 3);
  EXPECT_TRUE(white(f.at(x, y))) << f.at(x, y);
}

TEST_F(LinkPixels, AFailedFaviconIsWarnedOnceAndLeavesTheArrow) {
  (void)linked(0, 0, 200, 100, {"https://site.test/page", "https://api.test/link/favicon?url=b"});
  (void)draw();
  links->failed_favicons()->borrow_mut()->push_back({"https://api.test/link/favicon?url=b", "HTTP error: 404 Not Found"});
  (void)draw();
  (void)draw();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Favicon load failed for https://api.test/link/favicon?url=b: HTTP error: 404 Not Found");
  EXPECT_EQ(links->badges()[0].badge_type, 1.0f);
}

TEST_F(LinkPixels, SmallElementsNoBadgeAndAtMost256) {
  (void)linked(0, 0, 31, 100, {"/a", std::nullopt});
  (void)draw();
  EXPECT_TRUE(links->badges().empty());
  for (int i = 0; i < 300; ++i) (void)linked(float(i % 20) * 10 - 100, float(i / 20) * 10 - 80, 40, 40, {"/b", std::nullopt});
  (void)draw();
  EXPECT_EQ(links->badges().size(), 256u);
}

// 5,000 links with favicon URLs of their own, panned across in 20 steps of 250 in view: every
// favicon that starts loading is handed over at once, yet at most 512 textures are kept, and no
// URL is asked for twice (what the pan left behind is dropped, not loaded again).
TEST_F(LinkPixels, APanAcrossFiveThousandFaviconsKeepsAtMost512AndAsksForEachOnce) {
  constexpr std::uint32_t kViewW = 1000, kViewH = 400;
  make_board(kViewW, kViewH);
  links = plugin<LinkRenderer>();
  auto url = [](int i) { return "https://api.test/link/favicon?url=" + std::to_string(i); };
  // Blocks of 25 × 10 elements of 40 × 40, one block a view, a view's width apart.
  for (int i = 0; i < 5000; ++i) {
    const int block = i / 250, in = i % 250;
    (void)linked(float(block) * 2 * kViewW + float(in % 25) * 40 - 480, float(in / 25) * 40 - 180, 36, 36,
                 {"https://site-" + std::to_string(i) + ".test/", url(i)});
  }
  std::map<std::string, int> asked;
  std::size_t most = 0;
  const picture::Rgba8 dot{std::vector<std::uint8_t>(4, 200), 1, 1};
  for (int step = 0; step < 20; ++step) {
    camera.x = float(step) * 2 * kViewW;
    (void)draw();
    for (const auto& [u, state] : links->favicon_map()) {
      if (!std::holds_alternative<FaviconLoading>(state)) continue;
      ++asked[u];
      links->loaded_favicons()->borrow_mut()->push_back({u, dot});
    }
    (void)draw();
    std::size_t loaded = 0;
    for (const auto& [u, state] : links->favicon_map()) loaded += std::holds_alternative<FaviconLoaded>(state);
    most = std::max(most, loaded);
    EXPECT_EQ(links->favicon_instances().size(), 250u) << "step " << step << ": every badge in view shows its favicon";
  }
  EXPECT_LE(most, 512u);
  EXPECT_EQ(asked.size(), 5000u);
  for (int i = 0; i < 5000 && asked.size() != 5000u; ++i) ASSERT_TRUE(asked.contains(url(i))) << i;
  for (const auto& [u, n] : asked) ASSERT_EQ(n, 1) << u;
}

TEST(LinkSetting, OnlyAnOriginClearsTheBoardId) {
  LinkRenderer r;
  r.set_host_setting({{"currentOrigin", "https://o"}, {"currentBoardId", "B"}});
  EXPECT_EQ(r.current_board_id(), "B");
  r.set_host_setting({{"currentOrigin", "https://o"}});
  EXPECT_EQ(r.current_origin(), "https://o");
  EXPECT_EQ(r.current_board_id(), std::nullopt);
}

}  // namespace
}  // namespace tarvel::plugin_link
