// The image render plugin through the canvas host's render path on Mesa's software GL.
#include <gtest/gtest.h>

#include "board.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_image_element {
namespace {

using testing::ImageBoard;
using testing::Pixel;

// Compares channel by channel, alpha included: with the default tolerance a channel may be off by
// 3 but not by 4. It is used where a picture or placeholder is sampled, while untouched background
// is compared exactly with EXPECT_EQ.
bool near(Pixel p, Pixel want, int tolerance = 3) {
  return std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance &&
         std::abs(p.b - want.b) <= tolerance && std::abs(p.a - want.a) <= tolerance;
}

// Doubles as the background: a pixel equal to it shows that nothing was drawn there.
constexpr Pixel kWhite{255, 255, 255, 255};
constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};
constexpr Pixel kYellow{255, 255, 0, 255};

TEST_F(ImageBoard, QuadrantsLandWhereTheyBelongOnceThePictureArrives) {
  // x and y give the box's centre, not its corner: 80 ± 60 by 60 ± 40 is the box from (20, 20) to
  // (140, 100).
  const core::Entity e = spawn({{"url", "q.png"}, {"x", 80}, {"y", 60}, {"width", 120}, {"height", 80}});
  auto before = frame();
  EXPECT_EQ(before.item_count(), 0u);  // loading: nothing stands in
  EXPECT_FALSE(images->assets_ready(host->world));
  EXPECT_TRUE(images->is_animating());  // a load in flight keeps frames coming
  deliver("q.png", {testing::quadrants(64, 64)});
  // The mark lets the very next frame draw the picture. Without it one frame takes the picture in
  // and only a later one draws it, as AnArrivedPictureIsDrawnWithoutTheImageChanging shows.
  host->world.tracker().mark_changed<ImageSource>(e);
  const auto image = frame();
  renderer::testing::write_test_png("image_quadrants", image);
  EXPECT_TRUE(images->assets_ready(host->world));
  EXPECT_EQ(image.item_count(), 1u);
  // One sample on each side of the box's centre (80, 60), well away from the inner edges, so that
  // filtering between quadrants cannot tint it. A flipped or transposed picture would swap at
  // least two of the colours.
  EXPECT_TRUE(near(image.at(50, 40), kRed)) << image.at(50, 40);
  EXPECT_TRUE(near(image.at(110, 40), kGreen)) << image.at(110, 40);
  EXPECT_TRUE(near(image.at(50, 80), kBlue)) << image.at(50, 80);
  EXPECT_TRUE(near(image.at(110, 80), kYellow)) << image.at(110, 80);
  EXPECT_EQ(image.at(10, 10), kWhite);  // outside the box (20, 20)–(140, 100)
  EXPECT_EQ(image.at(145, 60), kWhite);
  EXPECT_EQ(images->instance_counts(), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
}

TEST_F(ImageBoard, LargestRadiusOnASquareShowsADisc) {
  const core::Entity e = spawn({{"url", "r.png"}, {"x", 80}, {"y", 60}, {"width", 100}, {"height", 100}});
  (void)frame();
  deliver("r.png", {testing::solid(8, 8, {255, 0, 0, 255})});
  // Other element kinds set the radius; a radius above half the side is capped to it.
  host->world.get_mut<ImageSource>(e)->corner_radius = 80.0f;
  host->world.tracker().mark_changed<ImageSource>(e);
  const auto image = frame();
  renderer::testing::write_test_png("image_disc", image);
  ASSERT_TRUE(images->uniform_of(e).has_value());
  // Half of the 100 wide side: the 80 set above is cut to 50, which makes the rounded square a
  // circle.
  EXPECT_FLOAT_EQ(images->uniform_of(e)->corner_radius, 50.0f);
  EXPECT_TRUE(near(image.at(80, 60), kRed));
  // The box runs from (30, 10) to (130, 110). This pixel's centre is 47.5 from the middle on both
  // axes, about 67 in a straight line, so it is inside the box but beyond the radius of 50.
  EXPECT_EQ(image.at(32, 12), kWhite);  // the box's corner lies outside the disc
  EXPECT_EQ(image.at(127, 107), kWhite);
  EXPECT_TRUE(near(image.at(80, 14), kRed)) << image.at(80, 14);  // the top of the disc
  // Where the edge crosses a pixel the picture is blended, neither picture nor background.
  const Pixel edge = image.at(80, 10);
  // Green tells the two apart, being 0 in the red picture and 255 in the white background. The
  // pixel's centre at y 10.5 lies half a pixel inside the disc's top at y 10, so its value has to
  // fall between them.
  EXPECT_GT(edge.g, 10);
  EXPECT_LT(edge.g, 245);
}

TEST_F(ImageBoard, UniformRadiusScalesAndCaps) {
  // The radius is multiplied by the mean of the two scales, then capped to half the shorter side.
  // Scales 2 and 1 turn 10 into 10 × 1.5 = 15; a 40 × 100 box cuts 30 to 20.
  struct Case {
    float w, h, sx, sy, radius, want;
  } cases[] = {{100, 100, 1, 1, 80, 50}, {100, 100, 2, 1, 10, 15}, {100, 100, 1, 1, 0, 0}, {40, 100, 1, 1, 30, 20}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(image_uniform(0, 0, c.w, c.h, c.sx, c.sy, 0, c.radius).corner_radius, c.want) << c.radius;
  }
  // world_pos is the corner of the unrotated box, found from its centre and scaled size: 10 - 100
  // × 2 / 2 = -90 and 20 - 50 × 1 / 2 = -5. The rotation is passed on and does not move that
  // corner.
  const ImageUniform u = image_uniform(10, 20, 100, 50, 2, 1, 0.5f, 0);
  EXPECT_FLOAT_EQ(u.world_pos[0], -90.0f);
  EXPECT_FLOAT_EQ(u.world_pos[1], -5.0f);
  EXPECT_FLOAT_EQ(u.world_size[0], 200.0f);
  EXPECT_FLOAT_EQ(u.rotation, 0.5f);
}

TEST_F(ImageBoard, ZeroWidthDrawsAtThePicturesPixelSizeTimesScale) {
  const core::Entity e = spawn({{"url", "p.png"}, {"x", 80}, {"y", 60}, {"width", 0}, {"height", 0}, {"scale", {2, 1}}});
  (void)frame();
  deliver("p.png", {testing::solid(20, 30, {0, 0, 255, 255})});
  host->world.tracker().mark_changed<ImageSource>(e);
  const auto image = frame();
  ASSERT_TRUE(images->uniform_of(e).has_value());
  // The decoded 20 × 30 pixels times the scale (2, 1) give 40 × 30, so the box runs from (60, 45)
  // to (100, 75). The samples below fall just inside and just outside its left side.
  EXPECT_FLOAT_EQ(images->uniform_of(e)->world_size[0], 40.0f);
  EXPECT_FLOAT_EQ(images->uniform_of(e)->world_size[1], 30.0f);
  EXPECT_TRUE(near(image.at(80, 60), kBlue));
  EXPECT_TRUE(near(image.at(62, 47), kBlue));
  EXPECT_EQ(image.at(58, 60), kWhite);  // x from 60 to 100
}

TEST_F(ImageBoard, OneKeyOneLoadOneTexture) {
  spawn({{"url", "same.png"}, {"x", 40}, {"y", 60}, {"width", 40}, {"height", 40}});
  spawn({{"url", "same.png"}, {"x", 120}, {"y", 60}, {"width", 40}, {"height", 40}});
  (void)frame();
  // Textures are keyed by url, so the second image finds the entry the first one made while it is
  // still loading.
  EXPECT_EQ(images->textures().size(), 1u);
  deliver("same.png", {testing::solid(4, 4, {0, 255, 0, 255})});
  // Marks both images at once; neither entity was kept to be marked by itself.
  host->world.tracker().everything_changed = true;
  const auto image = frame();
  EXPECT_EQ(images->textures().size(), 1u);
  EXPECT_EQ(images->instances().size(), 2u);
  EXPECT_TRUE(near(image.at(40, 60), kGreen));
  EXPECT_TRUE(near(image.at(120, 60), kGreen));
}

TEST_F(ImageBoard, PreloadOnlyLoadsButNeverDraws) {
  const core::Entity e = spawn({{"url", "pre.png"}, {"x", 80}, {"y", 60}});
  (void)host->world.insert(e, ImagePreloadOnly{});
  (void)frame();
  EXPECT_TRUE(images->assets_ready(host->world));  // preload-only pictures never hold the board back
  EXPECT_TRUE(images->draws_entity(host->world, e));
  deliver("pre.png", {testing::solid(4, 4, {255, 0, 0, 255})});
  host->world.tracker().mark_changed<ImageSource>(e);
  const auto image = frame();
  // The load ran to its end, so it is the preload-only component that keeps the image from getting
  // an instance, not a missing picture.
  EXPECT_TRUE(std::holds_alternative<TextureReady>(images->textures().at("pre.png")));
  EXPECT_TRUE(images->instances().empty());
  EXPECT_EQ(image.item_count(), 0u);
  EXPECT_EQ(image.at(80, 60), kWhite);
}

TEST_F(ImageBoard, GifFramesFollowTheClock) {
  const core::Entity e = spawn({{"url", "a.gif"}, {"x", 80}, {"y", 60}, {"width", 40}, {"height", 40}});
  (void)frame();
  deliver("a.gif",
          {testing::solid(4, 4, {255, 0, 0, 255}), testing::solid(4, 4, {0, 255, 0, 255}),
           testing::solid(4, 4, {0, 0, 255, 255})},
          {100, 100, 100});
  host->world.tracker().mark_changed<ImageSource>(e);
  // Three delays of 100 make a cycle of 300 ms, and a frame starts exactly on its boundary: 99 is
  // still red, 100 is green. The last case is a thousand cycles on: 300150 leaves 150 within the
  // cycle, the second frame.
  struct Case {
    double t;
    Pixel want;
  } cases[] = {{0, kRed}, {99, kRed}, {100, kGreen}, {199, kGreen}, {200, kBlue}, {300 * 1000 + 150, kGreen}};
  for (const Case& c : cases) {
    now = c.t;
    const auto image = frame();
    EXPECT_TRUE(near(image.at(80, 60), c.want)) << c.t << " " << image.at(80, 60);
    EXPECT_TRUE(images->animating());
    EXPECT_EQ(images->active_entities(), std::vector<core::Entity>{e});
  }
  // With unequal delays the frames end at 100, 300 and 600, so 150 falls in the second. An empty
  // list or a cycle of zero length has no position to find and gives frame 0.
  EXPECT_EQ(animation_frame_at({100, 200, 300}, 150), 1u);
  EXPECT_EQ(animation_frame_at({}, 150), 0u);
  EXPECT_EQ(animation_frame_at({0}, 150), 0u);

  // Out of view it keeps its frame and stops the plugin animating.
  now = 0;
  camera.x = 2000;
  (void)frame();
  EXPECT_FALSE(images->animating());
  EXPECT_TRUE(images->active_entities().empty());
  // Time 0 would select frame 0, but the index is still 1 from the last visible draw at 300150: an
  // image out of view is not advanced.
  EXPECT_EQ(images->instances().at(e).frame_index, 1u);
  EXPECT_FALSE(images->is_animating());
}

TEST_F(ImageBoard, UrlChangeReleasesTheInstanceAtOnce) {
  const core::Entity e = spawn({{"url", "one.png"}, {"x", 80}, {"y", 60}, {"width", 40}, {"height", 40}});
  (void)frame();
  deliver("one.png", {testing::solid(4, 4, {255, 0, 0, 255})});
  host->world.tracker().mark_changed<ImageSource>(e);
  (void)frame();
  ASSERT_EQ(images->instances().size(), 1u);
  host->world.get_mut<ImageSource>(e)->url = "two.png";
  host->world.tracker().mark_changed<ImageSource>(e);
  const auto image = frame();
  // two.png is never delivered, so this checks that the old picture does not stay up while the new
  // one loads.
  EXPECT_TRUE(images->instances().empty());
  EXPECT_EQ(image.at(80, 60), kWhite);
  EXPECT_TRUE(std::holds_alternative<TextureLoading>(images->textures().at("two.png")));
}

TEST_F(ImageBoard, FailedKeyIsNotLoadedAgainAndIsLoggedOnce) {
  std::vector<std::string> errors;
  // The sink holds a reference to the local vector, so the previous one is put back before the
  // first ASSERT: an early return would otherwise leave a sink pointing at a destroyed vector.
  auto previous = utils::set_log_sink([&](utils::LogLevel level, std::string_view, std::string_view message) {
    if (level == utils::LogLevel::Error) errors.emplace_back(message);
  });
  const core::Entity e = spawn({{"url", "bad.png"}, {"x", 80}, {"y", 60}});
  (void)frame();
  images->failed_images()->borrow_mut()->push_back({"bad.png", "Decode error: decode: unknown image type"});
  // The first round takes the failure in and logs it. The other two mark the image changed again,
  // which must neither start another load nor add a second line.
  for (int i = 0; i < 3; ++i) {
    host->world.tracker().mark_changed<ImageSource>(e);
    (void)frame();
  }
  utils::set_log_sink(previous);
  ASSERT_TRUE(std::holds_alternative<TextureFailed>(images->textures().at("bad.png")));
  EXPECT_EQ(errors, std::vector<std::string>{"Image load failed: bad.png (Decode error: decode: unknown image type)"});
  EXPECT_TRUE(images->assets_ready(host->world));  // failed counts as settled
}

// A picture the board's budget refused draws as its placeholder in the image's box, with no
// error of its own; room freed, it loads again with the placeholder standing, then shows.
TEST_F(ImageBoard, ARefusedPictureDrawsItsPlaceholderUntilRoomFrees) {
  auto budget = std::make_shared<picture::PictureBudget>(picture::PictureCost{1u << 20, 1u << 26});
  images->attach_picture_budget(budget);
  // The pixels count as held for as long as this handle lives. It takes the whole pixel allowance
  // and no bytes, so pixels alone are what is short.
  auto elsewhere = budget->take({1u << 20, 0});  // the board's other pictures hold all of it
  ASSERT_NE(elsewhere, nullptr);
  std::vector<std::string> errors;
  auto previous = utils::set_log_sink([&](utils::LogLevel level, std::string_view, std::string_view message) {
    if (level == utils::LogLevel::Error) errors.emplace_back(message);
  });
  const core::Entity e = spawn({{"url", "big.png"}, {"x", 80}, {"y", 60}, {"width", 120}, {"height", 80}});
  (void)frame();
  // The last field set to true marks a refusal for lack of room. It makes the difference to the
  // failed key above, which is logged as an error and not loaded again.
  images->failed_images()->borrow_mut()->push_back(
      {"big.png", "Picture budget spent: the board's pictures hold their most", true});
  const auto refused = frame();
  renderer::testing::write_test_png("image_refused_placeholder", refused);
  const Pixel placeholder{kPlaceholderColour[0], kPlaceholderColour[1], kPlaceholderColour[2], 255};
  EXPECT_TRUE(images->draws_placeholder("big.png"));
  EXPECT_EQ(refused.item_count(), 1u);
  for (const auto& [x, y] : {std::pair{30, 30}, {80, 60}, {130, 90}})
    EXPECT_TRUE(near(refused.at(x, y), placeholder)) << x << "," << y << ": " << refused.at(x, y);
  EXPECT_EQ(refused.at(10, 10), kWhite);  // outside the box (20, 20)–(140, 100)
  EXPECT_EQ(refused.at(150, 60), kWhite);

  // Dropping the handle gives the pixels back. Nothing on the image is marked as changed, so the
  // next frame has to notice the room by itself and start the load.
  elsewhere.reset();
  const auto again = frame();
  EXPECT_TRUE(std::holds_alternative<TextureLoading>(images->textures().at("big.png"))) << "loaded again";
  EXPECT_TRUE(near(again.at(80, 60), placeholder)) << again.at(80, 60);
  deliver("big.png", {testing::quadrants(64, 64)});
  const auto back = frame();
  renderer::testing::write_test_png("image_refused_then_held", back);
  utils::set_log_sink(previous);
  EXPECT_FALSE(images->draws_placeholder("big.png"));
  EXPECT_TRUE(near(back.at(50, 40), kRed)) << back.at(50, 40);
  EXPECT_TRUE(near(back.at(110, 80), kYellow)) << back.at(110, 80);
  EXPECT_TRUE(errors.empty()) << errors.front();
  (void)e;
}

// A picture wider than the device allows settles as failed with the device's words.
TEST_F(ImageBoard, TextureTheDeviceRefusesSettlesAsFailed) {
  const std::uint32_t limit = host->backend()->target()->device.limits().max_texture_dimension_2d;
  ASSERT_GT(limit, 0u);
  const core::Entity e = spawn({{"url", "wide.png"}, {"x", 80}, {"y", 60}});
  (void)frame();
  // Built by hand, because mip_chain scales a picture down to the limit it is given and the device
  // would then have nothing to refuse. One row is enough to exceed the width.
  LoadedImage loaded{"wide.png", {}, {}};
  loaded.frames.push_back(MipChain{{testing::solid(limit + 1, 1, {1, 2, 3, 255})}, limit + 1, 1});
  images->loaded_images()->borrow_mut()->push_back(std::move(loaded));
  host->world.tracker().mark_changed<ImageSource>(e);
  (void)frame();
  const auto* failed = std::get_if<TextureFailed>(&images->textures().at("wide.png"));
  ASSERT_NE(failed, nullptr);
  EXPECT_NE(failed->message.find("exceeds the device limit"), std::string::npos) << failed->message;
}

TEST_F(ImageBoard, DespawnedImageLosesItsInstanceAndEvictionDropsItsPicture) {
  const core::Entity e = spawn({{"url", "gone.png"}, {"x", 80}, {"y", 60}});
  (void)frame();
  deliver("gone.png", {testing::solid(4, 4, {255, 0, 0, 255})});
  host->world.tracker().mark_changed<ImageSource>(e);
  (void)frame();
  ASSERT_EQ(images->instances().size(), 1u);
  ASSERT_TRUE(host->world.world_despawn(e).has_value());
  (void)frame();
  // One frame after the despawn both are gone: no image names the key any more, so its texture is
  // dropped along with the instance.
  EXPECT_TRUE(images->instances().empty());
  EXPECT_TRUE(images->textures().empty());
}

TEST(MipChain, LevelCountsAndSizes) {
  // Each level halves both sides, rounding down but not below 1: 3 × 3 goes straight to 1 × 1. The
  // chain ends at 1 × 1 or after three levels, which is why 1000 × 10 stops at 250 × 2.
  struct Case {
    std::uint32_t w, h;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> levels;
  } cases[] = {{1, 1, {{1, 1}}},
               {2, 1, {{2, 1}, {1, 1}}},
               {3, 3, {{3, 3}, {1, 1}}},
               {1000, 10, {{1000, 10}, {500, 5}, {250, 2}}}};
  for (const Case& c : cases) {
    const MipChain chain = mip_chain(testing::solid(c.w, c.h, {9, 9, 9, 255}), 16384);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    for (const auto& l : chain.levels) got.emplace_back(l.width, l.height);
    EXPECT_EQ(got, c.levels) << c.w << "x" << c.h;
  }
  // Wider than the device: level 0 is scaled to fit, the box keeps the decoded size.
  const MipChain wide = mip_chain(testing::solid(100, 20, {9, 9, 9, 255}), 50);
  // The limit of 50 halves the width of 100, and the height follows from 20 to 10 to keep the
  // proportions. pixel_width and pixel_height stay at 100 and 20, so an image without a size of
  // its own is not drawn smaller.
  EXPECT_EQ(wide.levels.front().width, 50u);
  EXPECT_EQ(wide.levels.front().height, 10u);
  EXPECT_EQ(wide.pixel_width, 100u);
  EXPECT_EQ(wide.pixel_height, 20u);
  EXPECT_EQ(wide.levels.front().pixels[0], 9);
}

}  // namespace
}  // namespace tarvel::plugin_image_element

namespace tarvel::plugin_image_element {
namespace {

// Nothing changes on the board when a picture arrives: the waiting image is still drawn.
TEST_F(ImageBoard, AnArrivedPictureIsDrawnWithoutTheImageChanging) {
  spawn({{"url", "late.png"}, {"x", 80}, {"y", 60}, {"width", 40}, {"height", 40}});
  (void)frame();
  (void)frame();
  // Two frames have passed since the spawn, and no mark_changed follows as in the tests above: the
  // arrival alone has to bring the image back to be drawn.
  deliver("late.png", {testing::solid(4, 4, {0, 0, 255, 255})});
  (void)frame();  // takes the picture in and asks for the image again
  const auto image = frame();
  EXPECT_EQ(image.item_count(), 1u);
  EXPECT_TRUE(near(image.at(80, 60), kBlue)) << image.at(80, 60);
}

}  // namespace
}  // namespace tarvel::plugin_image_element
