// Animation elements drawn by the real host on the headless device, through storage buffers and
// data textures, with the plugin's clock set by the test.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>

#include "animation_board.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_animation {
namespace {

using nlohmann::json;
using renderer::testing::Pixel;

const Pixel kWhite{255, 255, 255, 255};
const Pixel kRed{255, 0, 0, 255};

// A document of `w` × `h` whose one layer holds `items` in a group.
std::string doc(const std::string& items, int w = 100, int h = 100, int op = 10) {
  return R"({"v":"5","fr":10,"ip":0,"op":)" + std::to_string(op) + R"(,"w":)" + std::to_string(w) + R"(,"h":)" +
         std::to_string(h) + R"(,"layers":[{"ty":4,"ind":1,"ip":0,"op":1000,"ks":{},"shapes":[{"ty":"gr","it":)" +
         items + "}]}]}";
}
const std::string kFillRed = R"({"ty":"fl","c":{"k":[1,0,0]},"o":{"k":100}})";
// A 20 × 20 square moving from x 25 at frame 0 to x 75 at frame 10.
const std::string kMovingSquare =
    "[" + kFillRed +
    R"(,{"ty":"rc","p":{"a":1,"k":[{"t":0,"s":[25,50]},{"t":10,"s":[75,50]}]},"s":{"k":[20,20]},"r":{"k":0}}])";

struct AnimationPixels : animation_testing::AnimationBoard, ::testing::WithParamInterface<std::uint8_t> {
  static constexpr std::uint32_t kSize = 100;
  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    open_board(kSize, GetParam());
  }
  std::string name(const std::string& what) const { return "animation_" + what + animation_testing::drawing_name(GetParam()); }
};

TEST_P(AnimationPixels, AMovingSquarePlaysFrameByFrame) {
  deliver("moving.json", doc(kMovingSquare));
  spawn({{"filePath", "moving.json"}, {"x", 50}, {"y", 50}, {"size", 100}, {"speed", 30}});
  const auto first = step(0);
  renderer::testing::write_test_png(name("moving_0"), first);
  EXPECT_EQ(first.at(25, 50), kRed);
  EXPECT_EQ(first.at(50, 50), kWhite);
  EXPECT_EQ(first.at(25, 65), kWhite);
  // 17 ms gathered at 10 frames a second and speed 30: five frames on, the square at x 50.
  const auto later = step(1);
  renderer::testing::write_test_png(name("moving_5"), later);
  EXPECT_EQ(later.at(50, 50), kRed);
  EXPECT_EQ(later.at(25, 50), kWhite);
  if (GetParam() == animation_testing::kPictures) return;
  ASSERT_EQ(animation()->compositions.size(), 1u);
  EXPECT_EQ(animation()->compositions.at("moving.json").frame_count, 10);
}

TEST_P(AnimationPixels, FillsStrokesAndMattes) {
  struct Case {
    std::string name;
    std::string items;
    std::vector<std::pair<std::pair<int, int>, Pixel>> probes;
  };
  const std::string square = R"({"ty":"rc","p":{"k":[50,50]},"s":{"k":[60,60]},"r":{"k":0}})";
  const std::string inner = R"({"ty":"rc","p":{"k":[50,50]},"s":{"k":[20,20]},"r":{"k":0}})";
  const std::string line = R"({"ty":"sh","ks":{"k":{"v":[[30,50],[70,50]],"i":[[0,0],[0,0]],"o":[[0,0],[0,0]],"c":false}}})";
  auto stroke = [](int cap) {
    return R"({"ty":"st","c":{"k":[0,0,1]},"o":{"k":100},"w":{"k":20},"lc":)" + std::to_string(cap) + "}";
  };
  const Pixel blue{0, 0, 255, 255};
  const std::vector<Case> cases{
      {"non_zero", "[" + kFillRed + "," + square + "]", {{{50, 50}, kRed}, {{25, 50}, kRed}, {{10, 50}, kWhite}}},
      // Butt and round caps both end in a half-disc; square extends by half the width, corners included.
      // The line runs from x 30 to 70, 20 wide: the caps reach x 20.
      {"butt_cap", "[" + stroke(1) + "," + line + "]", {{{50, 50}, blue}, {{24, 50}, blue}, {{22, 58}, kWhite}, {{17, 50}, kWhite}}},
      {"round_cap", "[" + stroke(2) + "," + line + "]", {{{50, 50}, blue}, {{24, 50}, blue}, {{22, 58}, kWhite}, {{17, 50}, kWhite}}},
      {"square_cap", "[" + stroke(3) + "," + line + "]", {{{50, 50}, blue}, {{22, 58}, blue}, {{17, 50}, kWhite}, {{22, 62}, kWhite}}},
      // Half-transparent red over nothing: the premultiplied colour, blended over white.
      {"half_alpha", R"([{"ty":"fl","c":{"k":[1,0,0]},"o":{"k":50}},)" + square + "]",
       {{{50, 50}, Pixel{255, 128, 128, 255}}, {{10, 10}, kWhite}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.name + ".json";
    deliver(path, doc(c.items));
    const core::Entity e = spawn({{"filePath", path}, {"x", 50}, {"y", 50}, {"size", 100}, {"playing", false}});
    const auto image = step(16);
    renderer::testing::write_test_png(name(c.name), image);
    for (const auto& [at, want] : c.probes) {
      const auto got = image.at(static_cast<std::uint32_t>(at.first), static_cast<std::uint32_t>(at.second));
      EXPECT_NEAR(got.r, want.r, 2) << at.first << "," << at.second;
      EXPECT_NEAR(got.g, want.g, 2) << at.first << "," << at.second;
      EXPECT_NEAR(got.b, want.b, 2) << at.first << "," << at.second;
    }
    (void)host->world.world_despawn(e);
  }
}

TEST_P(AnimationPixels, AlphaMattes) {
  // The matte source is the left half; the masked layer a full square.
  const std::string text =
      R"({"v":"5","fr":10,"ip":0,"op":10,"w":100,"h":100,"layers":[)"
      R"({"ty":4,"ind":1,"td":1,"ip":0,"op":10,"ks":{},"shapes":[{"ty":"gr","it":[{"ty":"fl","c":{"k":[0,1,0]},"o":{"k":100}},)"
      R"({"ty":"rc","p":{"k":[25,50]},"s":{"k":[50,100]},"r":{"k":0}}]}]},)"
      R"({"ty":4,"ind":2,"tt":TT,"ip":0,"op":10,"ks":{},"shapes":[{"ty":"gr","it":[{"ty":"fl","c":{"k":[1,0,0]},"o":{"k":100}},)"
      R"({"ty":"rc","p":{"k":[50,50]},"s":{"k":[80,80]},"r":{"k":0}}]}]}]})";
  for (int tt : {1, 2}) {
    SCOPED_TRACE(tt);
    std::string t = text;
    t.replace(t.find("TT"), 2, std::to_string(tt));
    const std::string path = "matte" + std::to_string(tt) + ".json";
    deliver(path, t);
    const core::Entity e = spawn({{"filePath", path}, {"x", 50}, {"y", 50}, {"size", 100}, {"playing", false}});
    const auto image = step(16);
    renderer::testing::write_test_png(name("matte" + std::to_string(tt)), image);
    EXPECT_EQ(image.at(30, 50), tt == 1 ? kRed : kWhite);
    EXPECT_EQ(image.at(70, 50), tt == 1 ? kWhite : kRed);
    (void)host->world.world_despawn(e);
  }
}

// Broken documents and hostile values over most of the board: a document that cannot be shown
// draws nothing, one played at a clamped speed stays within its element, and each failure is
// told once however many frames pass.
TEST_P(AnimationPixels, BrokenDocumentsDrawNothingAndAreToldOnce) {
  std::vector<std::string> lines;
  const auto previous = utils::set_log_sink([&](utils::LogLevel level, std::string_view, std::string_view message) {
    if (level >= utils::LogLevel::Warn) lines.emplace_back(message);
  });
  deliver("good.json", doc("[" + kFillRed + R"(,{"ty":"rc","p":{"k":[50,50]},"s":{"k":[100,100]},"r":{"k":0}}])"));
  const std::vector<std::pair<std::string, std::string>> broken{
      {"huge.json", doc("[" + kFillRed + "]", 1000000000, -5)},
      {"wide.json", doc("[" + kFillRed + "]", 1000000000, 100)},
      {"page.json", "<!DOCTYPE html><html><body>Not found</body></html>"},
      {"empty.json", ""},
      {"text.json", "not json {"},
      {"rate.json", R"({"v":"5","fr":1e308,"ip":0,"op":10,"w":100,"h":100,"layers":[]})"},
  };
  for (const auto& [path, text] : broken) {
    deliver(path, text);
    spawn({{"filePath", path}, {"x", 60}, {"y", 50}, {"size", 80}});
  }
  spawn({{"filePath", "../outside.json"}, {"x", 60}, {"y", 50}, {"size", 80}});
  // The good document in the top left corner only, played as fast as a peer may ask, both ways.
  spawn({{"filePath", "good.json"}, {"x", 10}, {"y", 10}, {"size", 20}, {"speed", 1e308}});
  spawn({{"filePath", "good.json"}, {"x", 10}, {"y", 10}, {"size", 20}, {"speed", -1e308}});
  renderer::testing::BoardImage image;
  for (int i = 0; i < 5; ++i) image = step(16);
  utils::set_log_sink(previous);
  renderer::testing::write_test_png(name("broken"), image);
  EXPECT_EQ(image.at(10, 10), kRed);
  std::size_t off_white = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      if ((x >= 21 || y >= 21) && image.at(x, y) != kWhite) ++off_white;
    }
  }
  EXPECT_EQ(off_white, 0u) << "pixels drawn outside the good element";
  std::vector<std::string> paths;
  for (const auto& [path, text] : broken) paths.push_back(path);
  paths.push_back("../outside.json");
  for (const std::string& path : paths) {
    const auto told = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(path) != std::string::npos; });
    // The rate clamps; every other one fails.
    EXPECT_EQ(told, path == "rate.json" ? 0 : 1) << path;
  }
  EXPECT_FALSE(animation()->requested.empty());
  EXPECT_FALSE(animation()->loading.contains("../outside.json"));
  ASSERT_TRUE(animation()->models.contains("rate.json"));
  EXPECT_EQ(animation()->models.at("rate.json").frame_rate, 0.0f);
}

// Elements whose place, side or scale is past the element bounds: each is held within them, so
// one far off the view stays off it, and the one element in the view draws only within its box.
TEST_P(AnimationPixels, AnElementPastTheBoundsDrawsOnlyWithinItsClampedBounds) {
  deliver("full.json", doc("[" + kFillRed + R"(,{"ty":"rc","p":{"k":[50,50]},"s":{"k":[100,100]},"r":{"k":0}}])"));
  const std::vector<json> hostile{
      {{"x", 2e7}, {"y", 50}, {"size", 1e38}},
      {{"x", 50}, {"y", -3e38}, {"size", 1e38}},
      {{"x", 1e6}, {"y", 50}, {"size", 1000}, {"scale", {1e30, 1e30}}},
      {{"x", -1e6}, {"y", 50}, {"size", 1000}, {"scale", {-1e30, 1e30}}},
  };
  for (json element : hostile) {
    element["filePath"] = "full.json";
    spawn(element);
  }
  spawn({{"filePath", "full.json"}, {"x", 50}, {"y", 50}, {"size", 40}});
  renderer::testing::BoardImage image;
  for (int i = 0; i < 3; ++i) image = step(16);
  renderer::testing::write_test_png(name("past_bounds"), image);
  std::size_t outside = 0, inside = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const bool in_box = x >= 30 && x < 70 && y >= 30 && y < 70;
      const bool edge = x == 30 || x == 69 || y == 30 || y == 69;
      if (!in_box && image.at(x, y) != kWhite) ++outside;
      if (in_box && !edge && image.at(x, y) == kRed) ++inside;
    }
  }
  EXPECT_EQ(outside, 0u) << "pixels drawn outside the one element in the view";
  EXPECT_EQ(inside, 38u * 38u);
}

INSTANTIATE_TEST_SUITE_P(Transports, AnimationPixels,
                         ::testing::Values(std::uint8_t{0}, std::uint8_t{1}, animation_testing::kPictures));

// Pictures drawn off the frame by an executor the test runs by hand: a frame never waits for a
// drawing, it shows the element's last picture (or none yet) until the drawing is back.
struct PicturesOffTheFrame : animation_testing::AnimationBoard {
  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    open_board(100, animation_testing::kPictures);
    animation()->picture_executor = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
  }
  void run_jobs() {
    for (auto& job : std::exchange(jobs, {})) job();
  }
  // The moving square, 10 frames a second at speed 30, its first picture drawn and shown.
  renderer::testing::BoardImage first_moving_frame() {
    deliver("moving.json", doc(kMovingSquare));
    spawn({{"filePath", "moving.json"}, {"x", 50}, {"y", 50}, {"size", 100}, {"speed", 30}});
    (void)step(0);
    run_jobs();
    return step(0);
  }
  std::vector<std::function<void()>> jobs;
};

TEST_F(PicturesOffTheFrame, AFrameShowsTheLastPictureUntilTheDrawingIsBack) {
  // Each frame drawn only once it is due.
  animation()->draw_ahead = false;
  deliver("moving.json", doc(kMovingSquare));
  spawn({{"filePath", "moving.json"}, {"x", 50}, {"y", 50}, {"size", 100}, {"speed", 30}});
  const auto none_yet = step(0);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(animation()->pictures_out(), 1u);
  EXPECT_TRUE(animation()->is_animating());
  EXPECT_EQ(none_yet.at(25, 50), kWhite);
  // A second frame while the drawing is out hands out no other.
  (void)step(0);
  EXPECT_EQ(jobs.size(), 1u);
  run_jobs();
  const auto first = step(0);
  EXPECT_EQ(animation()->pictures_out(), 0u);
  EXPECT_EQ(first.at(25, 50), kRed);
  EXPECT_EQ(first.at(50, 50), kWhite);
  // The clock moves on: the square stays where it was until the new frame is back.
  const auto waiting = step(17);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(waiting.color, first.color);
  run_jobs();
  const auto later = step(0);
  EXPECT_EQ(later.at(25, 50), kWhite);
  bool moved_right = false;
  for (std::uint32_t x = 40; x < 100; ++x) moved_right = moved_right || later.at(x, 50) == kRed;
  EXPECT_TRUE(moved_right);
  EXPECT_EQ(animation()->pictures_drawn, 2u);
}

// 10 frames a second at speed 30, the clock 16 ms on from the first frame (the first frame's
// step): a frame 17 ms on moves the square 9.9 frames on, to x 70; one 24 ms on 12, to frame 2
// of the loop and x 35.
TEST_F(PicturesOffTheFrame, APlayingElementsNextFrameIsDrawnAheadAndShownWhenDue) {
  const auto first = first_moving_frame();
  EXPECT_EQ(first.at(25, 50), kRed);
  // Its next frame is out while it shows this one.
  ASSERT_EQ(jobs.size(), 1u);
  run_jobs();
  EXPECT_EQ(step(0).color, first.color) << "a frame drawn ahead shows before it is due";
  const auto due = step(17);
  EXPECT_EQ(due.at(70, 50), kRed);
  EXPECT_EQ(due.at(50, 50), kWhite);
  EXPECT_EQ(animation()->pictures_drawn, 2u);
  // The one after it is out, and no frame waits for it.
  EXPECT_EQ(jobs.size(), 1u);
  EXPECT_FALSE(animation()->is_animating());
}

TEST_F(PicturesOffTheFrame, AFrameNotTheOneDrawnAheadIsDrawnWhenDue) {
  const auto first = first_moving_frame();
  run_jobs();
  // The clock reaches frame 2 where frame 9 was foreseen: the last picture stays until the
  // element's own frame is back, and the one drawn ahead is never shown.
  const auto waiting = step(24);
  EXPECT_EQ(waiting.color, first.color);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(animation()->is_animating());
  run_jobs();
  const auto later = step(0);
  EXPECT_EQ(later.at(35, 50), kRed);
  EXPECT_EQ(later.at(55, 50), kWhite);
  EXPECT_EQ(later.at(70, 50), kWhite);
}

}  // namespace
}  // namespace tarvel::plugin_animation

namespace tarvel::plugin_animation {
namespace {

// The clock and the instance lists, with the time set by the test; storage transport only.
struct AnimationClockTest : AnimationPixels {};

std::string timed_doc(int fr, int ip, int op) {
  return R"({"v":"5","fr":)" + std::to_string(fr) + R"(,"ip":)" + std::to_string(ip) + R"(,"op":)" + std::to_string(op) +
         R"(,"w":100,"h":100,"layers":[{"ty":4,"ind":1,"ip":0,"op":1000,"ks":{},"shapes":[{"ty":"gr","it":[)" + kFillRed +
         R"(,{"ty":"rc","p":{"k":[50,50]},"s":{"k":[40,40]},"r":{"k":0}}]}]}]})";
}

TEST_P(AnimationClockTest, StepsRatesAndLoops) {
  deliver("a.json", timed_doc(30, 0, 60));
  const core::Entity slow = spawn({{"filePath", "a.json"}, {"x", 50}, {"y", 50}, {"size", 20}, {"targetFps", 0}});
  const core::Entity fast = spawn({{"filePath", "a.json"}, {"x", 50}, {"y", 50}, {"size", 20}, {"targetFps", 30}, {"speed", 2}});
  (void)step(0);
  auto& pb = animation()->playback;
  EXPECT_FLOAT_EQ(pb.at(slow).accumulator, 0.016f);  // the first step counts 16 ms
  EXPECT_FLOAT_EQ(pb.at(fast).frame, 0.0f);
  (void)step(34);  // 50 ms gathered: one step of 50 ms at 30 frames a second, speed 2
  EXPECT_FLOAT_EQ(pb.at(fast).frame, 3.0f);
  EXPECT_FLOAT_EQ(pb.at(slow).frame, 0.0f);
  for (int i = 0; i < 9; ++i) (void)step(100);  // a target of 0 steps once a second, by a second
  EXPECT_FLOAT_EQ(pb.at(slow).frame, 0.0f);
  (void)step(100);
  EXPECT_FLOAT_EQ(pb.at(slow).frame, 30.0f);

  // Looping wraps 59 + 2.4 to 1.4; not looping stops at 59 without a wake-up.
  pb.at(fast).frame = 59.0f;
  pb.at(fast).accumulator = 0.0f;
  (void)step(40);
  EXPECT_NEAR(pb.at(fast).frame, 1.4f, 1e-4f);
  (void)host->world.world_despawn(slow);
  auto* a = host->world.get_mut<Animation>(fast);
  a->looping = false;
  host->world.tracker().mark_changed<Animation>(fast);
  pb.at(fast).frame = 58.5f;
  (void)step(40);
  EXPECT_FLOAT_EQ(pb.at(fast).frame, 59.0f);
  EXPECT_FALSE(pb.at(fast).playing);
  EXPECT_FALSE(animation()->next_wake_ms.has_value());
  EXPECT_FALSE(pb.contains(slow));  // despawned: its state is gone

  // A peer's speed of 1e39 reads as infinity: the frame restarts at the in point, the loop ends.
  a->looping = true;
  a->playing = true;
  a->speed = std::numeric_limits<float>::infinity();
  host->world.tracker().mark_changed<Animation>(fast);
  (void)step(40);
  EXPECT_TRUE(std::isfinite(pb.at(fast).frame));
}

// The program's frames come every 50 ms while something animates: at the default target of 60
// steps a second a 30-frame document still plays 30 frames in a second, and a stall of a second
// moves it a tenth of a second only.
TEST_P(AnimationClockTest, FramesSlowerThanTheTargetPlayAtTheDocumentsOwnRate) {
  deliver("a.json", timed_doc(30, 0, 600));
  const core::Entity e = spawn({{"filePath", "a.json"}, {"x", 50}, {"y", 50}, {"size", 20}});
  (void)step(0);
  auto& pb = animation()->playback;
  const float start = pb.at(e).frame;
  for (int i = 0; i < 20; ++i) (void)step(50);
  EXPECT_NEAR(pb.at(e).frame - start, 30.0f, 0.5f);
  const float before = pb.at(e).frame;
  (void)step(1000);
  EXPECT_NEAR(pb.at(e).frame - before, 3.0f, 1e-3f);
}

// A 30-frame document drawn as pictures: every frame it asks for shows a new frame of it, so on
// 16 ms frames it asks about 30 times a second, not once every frame; at speed 2 on frames at
// 60 a second, on every frame.
TEST_P(AnimationClockTest, PicturesAskForAFrameOnlyWhenTheirFrameChanged) {
  struct Case {
    double frame_ms;
    float speed;
    int asks;  // in two seconds
  };
  for (const Case c : {Case{16.0, 1.0f, 60}, Case{1000.0 / 60.0, 2.0f, 120}}) {
    SCOPED_TRACE(c.frame_ms);
    animation()->drawing = FrameDrawing::Pictures;
    const std::string path = "a" + std::to_string(c.asks) + ".json";
    deliver(path, timed_doc(30, 0, 600));
    const core::Entity e = spawn({{"filePath", path}, {"x", 50}, {"y", 50}, {"size", 20}, {"speed", c.speed}});
    for (int i = 0; i < 3; ++i) (void)step(c.frame_ms);
    const auto shown = [&] { return animation()->instances_by_path.at(path).at(0).frame_index; };
    int asked = 0, changed = 0;
    for (int i = 0; i < int(2000.0 / c.frame_ms); ++i) {
      const std::uint32_t before = shown();
      now += c.frame_ms;
      const bool asks = animation()->is_animating();
      (void)frame();
      asked += asks;
      changed += asks && shown() != before;
    }
    EXPECT_EQ(changed, asked);
    EXPECT_NEAR(asked, c.asks, 3);
    (void)host->world.world_despawn(e);
    (void)step(c.frame_ms);
  }
}

TEST_P(AnimationClockTest, InstancesFramesAndDraws) {
  deliver("b.json", timed_doc(30, 10, 40));
  deliver("c.json", timed_doc(30, 0, 60));
  const core::Entity wide = spawn({{"filePath", "b.json"}, {"x", 50}, {"y", 50}, {"size", 20}, {"scale", {2, 1}}, {"playing", false}});
  const core::Entity other = spawn({{"filePath", "c.json"}, {"x", 20}, {"y", 20}, {"size", 20}, {"playing", false}});
  const core::Entity third = spawn({{"filePath", "b.json"}, {"x", 80}, {"y", 80}, {"size", 20}, {"playing", false}});
  (void)step(16);
  auto& pb = animation()->playback;
  pb.at(wide).frame = 25.7f;
  pb.at(third).frame = 3.0f;
  // Paused elements are prepared again only when they change.
  host->world.tracker().mark_changed<Animation>(wide);
  host->world.tracker().mark_changed<Animation>(third);
  const auto drawn = animation()->instanced_draws;
  const auto image = step(16);
  renderer::testing::write_test_png(name("three"), image);
  const auto& b = animation()->instances_by_path.at("b.json");
  const auto& order = animation()->entities_by_path.at("b.json");
  ASSERT_EQ(b.size(), 2u);
  const std::size_t w = order[0] == wide ? 0 : 1;
  EXPECT_EQ(b[w].frame_index, 15u);
  EXPECT_EQ(b[1 - w].frame_index, 0u);
  // A 40 × 20 element shows a centred 20 × 20 square.
  EXPECT_EQ(b[w].size, (std::array<float, 2>{20, 20}));
  EXPECT_EQ(b[w].offset, (std::array<float, 2>{40, 40}));
  // A, B, A in one run: the two A elements share one draw.
  EXPECT_EQ(animation()->instanced_draws - drawn, 2u);
  EXPECT_EQ(image.at(50, 50), kRed);
  (void)other;

  // Nothing changed: the instance buffer is not written again.
  const auto uploads = animation()->uploads;
  (void)step(16);
  EXPECT_EQ(animation()->uploads, uploads);

  // Culled, the element keeps its frame and resumes from it.
  camera.x = 1000;
  (void)step(16);
  EXPECT_TRUE(pb.contains(wide));
  EXPECT_FLOAT_EQ(pb.at(wide).frame, 25.7f);
  camera.x = 50;
  (void)step(16);
  EXPECT_FLOAT_EQ(pb.at(wide).frame, 25.7f);
}

INSTANTIATE_TEST_SUITE_P(Storage, AnimationClockTest, ::testing::Values(std::uint8_t{0}));

}  // namespace
}  // namespace tarvel::plugin_animation

namespace tarvel::plugin_animation {
namespace {

using renderer_sdf::PathGpu;
using renderer_sdf::Vec2;

// Records made by hand, drawn in place of a baked document's.
struct AnimationRecords : AnimationPixels {
  // Straight closed square outline from (x0, y0) to (x1, y1) in UV, one curve per side.
  static void square(std::vector<Vec2>& curves, float x0, float y0, float x1, float y1) {
    const Vec2 c[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int i = 0; i < 4; ++i) {
      const Vec2 a = c[i], b = c[(i + 1) % 4];
      curves.insert(curves.end(), {a, {(a.x + b.x) / 2, (a.y + b.y) / 2}, b});
    }
  }
  renderer::testing::BoardImage draw_records(const std::string& path, std::vector<Vec2> curves, std::vector<PathGpu> paths) {
    deliver(path, doc("[]", 100, 100, 1));
    const core::Entity e = spawn({{"filePath", path}, {"x", 50}, {"y", 50}, {"size", 100}, {"playing", false}});
    (void)step(16);
    renderer_sdf::BakedArrays arrays;
    arrays.grid = renderer_sdf::build_frame_grid(paths, curves);
    arrays.frames = {{0, static_cast<std::int32_t>(paths.size()), 0, 0}};
    arrays.curves = std::move(curves);
    arrays.paths = std::move(paths);
    const auto* target = host->backend()->target();
    auto gpu = renderer_sdf::upload_composition(arrays, 1, 100, 100, *animation()->gpu_state, target->device, target->queue);
    EXPECT_TRUE(gpu.has_value()) << (gpu ? "" : gpu.error());
    if (gpu) animation()->compositions.insert_or_assign(path, std::move(*gpu));
    animation()->instances_dirty = true;
    host->world.tracker().mark_changed<Animation>(e);
    auto image = step(16);
    (void)host->world.world_despawn(e);
    return image;
  }
};

TEST_P(AnimationRecords, FillRulesAndEmptyPaths) {
  std::vector<Vec2> curves;
  square(curves, 0.2f, 0.2f, 0.8f, 0.8f);
  square(curves, 0.4f, 0.4f, 0.6f, 0.6f);
  const std::array<float, 4> red{1, 0, 0, 1};
  for (std::uint32_t rule : {0u, 1u}) {
    SCOPED_TRACE(rule);
    const auto image = draw_records("rule" + std::to_string(rule) + ".json", curves,
                                    {{0, 8, 0, 0, rule, -1, 0, renderer_sdf::kPathFlagVisible, red}});
    renderer::testing::write_test_png(name("fill_rule" + std::to_string(rule)), image);
    EXPECT_EQ(image.at(30, 50), kRed);
    EXPECT_EQ(image.at(50, 50), rule == 0 ? kRed : kWhite);
    EXPECT_EQ(image.at(10, 10), kWhite);
  }
  // A fill without curves covers nothing; an inverted matte without coverage leaves its path whole.
  const std::array<float, 4> none{0, 0, 0, 0};
  const auto image = draw_records("empty.json", curves,
                                  {{0, 0, 0, 0, 0, -1, 0, renderer_sdf::kPathFlagVisible, red},
                                   {4, 0, 0, 0, 0, -1, 0, 0, none},
                                   {0, 4, 0, 0, 0, 1, 1, renderer_sdf::kPathFlagVisible | renderer_sdf::kPathFlagMatteInverted, red}});
  EXPECT_EQ(image.at(30, 50), kRed);
  EXPECT_EQ(image.at(10, 10), kWhite);
}

TEST_P(AnimationRecords, SevenHundredPathsTakeTwoRowsOfTexels) {
  renderer_sdf::BakedArrays arrays;
  arrays.curves.assign(3, Vec2{});
  arrays.paths.assign(700, PathGpu{});
  arrays.frames = {{0, 700, 0, 0}};
  arrays.grid.assign(2048, 0);
  const auto* target = host->backend()->target();
  auto gpu = renderer_sdf::upload_composition(arrays, 1, 10, 10, *animation()->gpu_state, target->device, target->queue);
  ASSERT_TRUE(gpu.has_value()) << gpu.error();
  if (GetParam() == 1) {
    ASSERT_TRUE(gpu->textures[1].has_value());
    EXPECT_EQ(gpu->textures[1]->len, 2100u);
    EXPECT_EQ(renderer::data_texture_height(2100), 2u);
  } else {
    EXPECT_TRUE(gpu->buffers[1].has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, AnimationRecords, ::testing::Values(std::uint8_t{0}, std::uint8_t{1}));

}  // namespace
}  // namespace tarvel::plugin_animation

namespace tarvel::plugin_animation {
namespace {

// With 17 or more clocks running in the last prepare, every clock is capped at 30 steps a second.
TEST_P(AnimationClockTest, ManyRunningAnimationsAreCappedAtThirtySteps) {
  deliver("many.json", timed_doc(30, 0, 600));
  std::vector<core::Entity> running;
  for (int i = 0; i < 20; ++i) {
    running.push_back(spawn({{"filePath", "many.json"}, {"x", 5 + 4 * i}, {"y", 50}, {"size", 4}, {"targetFps", 120}}));
  }
  (void)step(0);
  auto& pb = animation()->playback;
  const float start = pb.at(running[0]).frame;
  // 100 prepares 10 ms apart: one second of clock time, uncapped 100 steps, capped one in every 4 prepares (at most 30).
  int steps = 0;
  float last = start;
  for (int i = 0; i < 100; ++i) {
    (void)step(10);
    steps += pb.at(running[0]).frame != last;
    last = pb.at(running[0]).frame;
  }
  EXPECT_LE(steps, 30);
  EXPECT_GE(steps, 20);
}

}  // namespace
}  // namespace tarvel::plugin_animation
