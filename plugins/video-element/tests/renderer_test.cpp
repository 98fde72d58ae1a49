// The video card drawn on Mesa's software GL through the canvas host's render path: the poster
// stretched over the box, the pill and the play button, scale, mirroring, rotation, the drag
// preview, and the poster table's loading, failure and pruning.

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/video-element/components.hpp"
#include "tarvel/plugins/video-element/factory.hpp"
#include "tarvel/plugins/video-element/register.hpp"
#include "tarvel/plugins/video-element/renderer.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_video_element {
namespace {

using renderer::testing::Pixel;
using renderer::testing::write_test_png;

constexpr std::uint32_t kW = 400, kH = 240;
const Pixel kRed{255, 0, 0, 255};
const Pixel kBlue{0, 0, 255, 255};
const Pixel kBoard{128, 128, 128, 255};
const Pixel kWhite{255, 255, 255, 255};

::testing::AssertionResult near(Pixel got, Pixel want, int tol = 4) {
  auto off = [&](int a, int b) { return std::abs(a - b) > tol; };
  if (off(got.r, want.r) || off(got.g, want.g) || off(got.b, want.b) || off(got.a, want.a))
    return ::testing::AssertionFailure() << got << " is not within " << tol << " of " << want;
  return ::testing::AssertionSuccess();
}

Pixel darkened(Pixel p, float alpha) {
  const auto f = [&](std::uint8_t c) { return static_cast<std::uint8_t>(std::lround(c * (1 - alpha))); };
  return {f(p.r), f(p.g), f(p.b), 255};
}

// Left half red, right half blue.
picture::Rgba8 two_halves(std::uint32_t w, std::uint32_t h) {
  picture::Rgba8 img;
  img.width = w;
  img.height = h;
  img.pixels.resize(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pixels[(std::size_t(y) * w + x) * 4];
      const bool left = x < w / 2;
      p[0] = left ? 255 : 0;
      p[2] = left ? 0 : 255;
      p[3] = 255;
    }
  return img;
}

class VideoPixels : public renderer::testing::BoardPixelsTest {
 protected:
  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    auto set = scene::plugin_set_new();
    register_video_element(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(kW, kH);
    video = plugin<VideoRenderPlugin>();
    previous_ = utils::set_log_sink([this](utils::LogLevel level, std::string_view target, std::string_view m) {
      std::lock_guard lock(mutex_);
      if (level == utils::LogLevel::Error && target == "tarvel_plugin_video_element::renderer") errors.emplace_back(m);
    });
  }
  void TearDown() override {
    utils::set_log_sink(previous_);
    BoardPixelsTest::TearDown();
  }
  core::Entity card(core::Transform t, const std::string& poster = "poster.png") {
    const core::Entity e = host->world.spawn_empty_entity();
    EXPECT_TRUE(host->world.insert(e, t));
    EXPECT_TRUE(read_video_card(host->world, e, {{"url", "u"}, {"poster_url", poster}}));
    video->update_world(host->world, {});
    return e;
  }
  // The loader's answer for a key, as a finished task hands it over.
  void arrive(const std::string& key) {
    video->loaded_posters()->borrow_mut()->push_back(LoadedPoster{key, {two_halves(64, 32)}});
  }
  renderer::testing::BoardImage draw() { return frame({0.5, 0.5, 0.5, 1.0}); }
  // Draws until the posters that arrived are shown (the waiting cards are prepared again).
  renderer::testing::BoardImage settle() {
    (void)draw();
    return draw();
  }
  static Pixel at(const renderer::testing::BoardImage& f, float x, float y) {
    return f.at(static_cast<std::uint32_t>(std::floor(kW / 2.0f + x)), static_cast<std::uint32_t>(std::floor(kH / 2.0f + y)));
  }
  VideoRenderPlugin* video = nullptr;
  std::vector<std::string> errors;
  std::mutex mutex_;
  utils::LogSink previous_;
};

TEST_F(VideoPixels, ThePosterIsStretchedUnderThePillAndThePlayButton) {
  const core::Entity e = card({});
  auto f = draw();
  EXPECT_EQ(f.item_count(), 0u) << "no item while the poster loads";
  EXPECT_TRUE(std::holds_alternative<PosterLoading>(video->posters().at("poster.png")));
  EXPECT_FALSE(video->assets_ready(host->world));
  EXPECT_TRUE(video->is_animating());
  arrive("poster.png");
  f = settle();
  write_test_png("video_card", f);
  EXPECT_TRUE(video->assets_ready(host->world));
  EXPECT_FALSE(video->is_animating());
  EXPECT_EQ(f.draw_calls, 1u);
  EXPECT_TRUE(near(at(f, -150, -80), kRed)) << "the poster's left half over the box's left half";
  EXPECT_TRUE(near(at(f, 150, -80), kBlue));
  EXPECT_TRUE(near(at(f, 0, 100), kBoard)) << "below the card";
  // The pill: 19.8 high, 45.54 wide, 9 from the corner; 55 % black over the poster.
  EXPECT_TRUE(near(at(f, 128, 71), darkened(kBlue, 0.55f)));
  EXPECT_TRUE(near(at(f, 100, 71), kBlue)) << "left of the pill";
  // The disc (radius 25.2) at 45 % black, the white triangle in its middle.
  EXPECT_TRUE(near(at(f, -18, 10), darkened(kRed, 0.45f)));
  EXPECT_TRUE(near(at(f, 2, 0), kWhite, 10));
  EXPECT_TRUE(near(at(f, -40, 0), kRed)) << "outside the disc";
  EXPECT_NE(video->card_uniform(e), nullptr);
}

// A card without a poster (none was made, or it was left out) is still a video card: the plain
// card with its pill and play button, and nothing to load.
TEST_F(VideoPixels, ACardWithoutAPosterShowsThePlainCardWithItsPillAndPlayButton) {
  const Pixel plain{kBlankCardColour[0], kBlankCardColour[1], kBlankCardColour[2], 255};
  for (const char* poster : {"", " "}) {
    const core::Entity e = card({}, poster);
    const auto f = draw();
    write_test_png("video_card_without_poster", f);
    EXPECT_TRUE(video->posters().empty()) << "nothing loads";
    EXPECT_TRUE(video->assets_ready(host->world));
    EXPECT_FALSE(video->is_animating());
    EXPECT_EQ(f.draw_calls, 1u);
    EXPECT_TRUE(near(at(f, -150, -80), plain)) << "the card";
    EXPECT_TRUE(near(at(f, 150, 80), plain)) << "its far corner";
    EXPECT_TRUE(near(at(f, 0, 100), kBoard)) << "below the card";
    EXPECT_TRUE(near(at(f, 128, 71), darkened(plain, 0.55f))) << "the pill";
    EXPECT_TRUE(near(at(f, -18, 10), darkened(plain, 0.45f))) << "the disc";
    EXPECT_TRUE(near(at(f, 2, 0), kWhite, 10)) << "the play triangle";
    // A poster that arrives later takes the card's place.
    host->world.get_mut<VideoSource>(e)->poster_url = "poster.png";
    host->world.tracker().mark_changed<VideoSource>(e);
    (void)draw();
    arrive("poster.png");
    const auto later = settle();
    EXPECT_TRUE(near(at(later, -150, -80), kRed));
    host->world.world_despawn(e);
    (void)draw();
  }
}

// Cards are instances of one buffer, drawn one run per poster: apart, the cards of a poster go in
// one draw; overlapping, they keep their order, the later card on top.
TEST_F(VideoPixels, CardsApartShareADrawPerPosterAndOverlappingOnesKeepTheirOrder) {
  const auto solid = [](std::uint8_t r, std::uint8_t b) {
    picture::Rgba8 img{std::vector<std::uint8_t>(16 * 9 * 4), 16, 9};
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) img.pixels[i] = r, img.pixels[i + 2] = b, img.pixels[i + 3] = 255;
    return img;
  };
  video->loaded_posters()->borrow_mut()->push_back(LoadedPoster{"a.png", {solid(255, 0)}});
  video->loaded_posters()->borrow_mut()->push_back(LoadedPoster{"b.png", {solid(0, 255)}});
  const char* posters[] = {"a.png", "b.png", "a.png", "b.png"};
  for (int k = 0; k < 4; ++k) (void)card({-150.0f + 100.0f * k, -60, 0.25f, 0.25f, 0, 0}, posters[k]);
  auto f = settle();
  write_test_png("video_cards_apart", f);
  EXPECT_EQ(f.draw_calls, 2u);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(near(at(f, -180.0f + 100.0f * k, -75), k % 2 ? kBlue : kRed)) << k;
  // Below them a chain of three, each over the one before: red, blue over it, red over the blue.
  // The batch can no longer be grouped: every run of one poster is a draw of its own.
  for (int k = 0; k < 3; ++k) (void)card({-40.0f + 40.0f * k, 40, 0.25f, 0.25f, 0, 0}, posters[k]);
  f = settle();
  write_test_png("video_cards_overlapping", f);
  EXPECT_GE(f.draw_calls, 5u);
  EXPECT_TRUE(near(at(f, -70, 25), kRed)) << "the first card's own part";
  EXPECT_TRUE(near(at(f, -15, 25), kBlue)) << "the second over the first";
  EXPECT_TRUE(near(at(f, 25, 25), kRed)) << "the third over the second";
}

TEST_F(VideoPixels, ScaledMirroredAndRotatedCards) {
  struct Row {
    const char* name;
    core::Transform t;
    float left_x, pill_x, pill_y;  // probes in world units
    Pixel left;
  };
  const Row rows[] = {
      // Mirrored whole: the pill in the bottom-left corner.
      {"video_card_mirrored", {0, 0, -1, 1, 0, 0}, -150, -128, 71, kBlue},
      // 160 × 90 at half scale: the pill at (64.1, 35.6), the rotation below the threshold.
      {"video_card_half", {0, 0, 0.5f, 0.5f, 0.00005f, 0}, -75, 64, 35, kRed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A despawn frame drops a poster no card uses: each card loads it anew.
    arrive("poster.png");
    const core::Entity e = card(row.t);
    const auto f = settle();
    write_test_png(row.name, f);
    EXPECT_TRUE(near(at(f, row.left_x, row.left_x / 3), row.left));
    EXPECT_LT(int(at(f, row.pill_x, row.pill_y).b) + at(f, row.pill_x, row.pill_y).r, 130) << "the pill's dark";
    const VideoUniform* u = video->card_uniform(e);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->is_playing, 0.0f);
    ASSERT_TRUE(host->world.world_despawn(e));
    (void)draw();
  }
  // A quarter turn at half size: the pill stands in the bottom-left corner of the screen.
  arrive("poster.png");
  const core::Entity turned = card({0, 0, 0.5f, 0.5f, float(M_PI / 2), 0});
  const auto f = settle();
  write_test_png("video_card_turned", f);
  EXPECT_LT(int(at(f, -35, 64).r) + at(f, -35, 64).b, 130);
  EXPECT_TRUE(near(at(f, 0, -50), kRed)) << "the poster's left edge now on top";
  EXPECT_TRUE(near(at(f, 0, 50), kBlue));
  ASSERT_TRUE(host->world.world_despawn(turned));
}

TEST_F(VideoPixels, ADraggedCardIsDrawnAtItsPreviewPlace) {
  arrive("poster.png");
  const core::Entity e = card({0, 0, 0.25f, 0.25f, 0, 0});
  (void)settle();
  host->tool_state().set_preview_transform(e, core::Transform{100, 50, 0.25f, 0.25f, 0, 0});
  host->world.tracker().mark_changed<core::Transform>(e);
  const auto f = draw();
  write_test_png("video_card_dragged", f);
  EXPECT_TRUE(near(at(f, 70, 40), kRed));
  EXPECT_TRUE(near(at(f, -30, -15), kBoard)) << "the stored place is left";
  EXPECT_EQ(host->world.get<core::Transform>(e)->x, 0);
}

TEST_F(VideoPixels, AFailedPosterIsLoggedOnceAndItsCardSkipped) {
  const core::Entity e = card({});
  (void)draw();
  video->failed_posters()->borrow_mut()->push_back(FailedPoster{"poster.png", "HTTP error: 404 Not Found"});
  auto f = settle();
  EXPECT_EQ(f.item_count(), 0u);
  EXPECT_TRUE(video->assets_ready(host->world));
  EXPECT_FALSE(video->is_animating());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Video poster load failed: poster.png (HTTP error: 404 Not Found)");
  host->world.tracker().mark_changed<core::Transform>(e);
  (void)draw();
  EXPECT_EQ(errors.size(), 1u) << "not fetched or logged again";
  EXPECT_TRUE(host->world.has<core::ClickAction>(e)) << "it can still be played";
}

TEST_F(VideoPixels, AChangedPosterDropsTheRecordAndAnUnusedTextureGoesOnACameraChange) {
  arrive("a.png");
  const core::Entity e = card({}, "a.png");
  (void)settle();
  ASSERT_EQ(video->card_count(), 1u);
  host->world.get_mut<VideoSource>(e)->poster_url = "b.png";
  host->world.tracker().mark_changed<VideoSource>(e);
  auto f = draw();
  EXPECT_EQ(video->card_count(), 0u);
  EXPECT_EQ(f.item_count(), 0u);
  EXPECT_TRUE(video->posters().contains("a.png")) << "kept until a camera change finds it unused";
  arrive("b.png");
  camera.x += 1;
  f = settle();
  EXPECT_FALSE(video->posters().contains("a.png"));
  EXPECT_EQ(video->card_count(), 1u);
  // A blank key never holds the board up and starts nothing.
  (void)card({}, "  ");
  (void)draw();
  EXPECT_FALSE(video->posters().contains("  "));
  EXPECT_TRUE(video->assets_ready(host->world));
}

}  // namespace
}  // namespace tarvel::plugin_video_element
