/*
 * Checks where a native surface is placed, what happens when it cannot be opened, and how window
 * resizes are recorded. The failure case follows one request from the task through its failure
 * message into `update`, which logs a warning and falls back to the browser.
 */
#include <gtest/gtest.h>

#include "surface_bounds.hpp"
#include "update_fixture.hpp"

namespace tarvel::desktop {
namespace {

using Window = testing::UpdateTest;

TEST_F(Window, SurfaceBoundsFollowTheElementBelowTheTabBar) {
  struct Case {
    SurfaceFractions fractions;
    float x, y, width, height;
  };
  const ScreenRect element{100, 50, 300, 200};
  // The expected y includes 39 for the tab bar. For the half-size case, x = 100 + 0.5 × 300 = 250,
  // y = 50 + 0.5 × 200 + 39 = 189, and the size is 150 × 100.
  for (const Case& c : {Case{{0, 0, 1, 1}, 100, 89, 300, 200}, Case{{0.5f, 0.5f, 0.5f, 0.5f}, 250, 189, 150, 100}}) {
    const ScreenRect r = surface_bounds(element, c.fractions);
    EXPECT_FLOAT_EQ(r.x, c.x);
    EXPECT_FLOAT_EQ(r.y, c.y);
    EXPECT_FLOAT_EQ(r.width, c.width);
    EXPECT_FLOAT_EQ(r.height, c.height);
  }
}

TEST_F(Window, ASurfaceWithoutWindowFailsAndOpensTheBrowserOnce) {
  record_browser();
  SurfaceRequest request;
  request.url = "https://video.example/embed/1";
  request.board_id = "b1";
  EXPECT_TRUE(native_surface_task(request, std::nullopt).empty());  // element not on screen: dropped

  // With a rectangle the task does run, and the absent window comes back as a message rather than
  // being dropped.
  auto answers = run(native_surface_task(request, ScreenRect{100, 50, 300, 200}));
  ASSERT_EQ(answers.size(), 1u);
  const auto& failed = answers[0].get<Message::NativeSurfaceFailed>();
  EXPECT_EQ(failed.url, "https://video.example/embed/1");
  EXPECT_EQ(failed.error, "desktop window is no longer available");

  AppState state;
  update(state, std::move(answers[0]));
  EXPECT_EQ(opened_urls(1), std::vector<std::string>{"https://video.example/embed/1"});
  bool warned = false;
  for (const auto& record : logs())
    warned = warned || (record.level == utils::LogLevel::Warn && record.target == "tarvel::update" &&
                        record.message == "native interactive surface unavailable: desktop window is no longer available");
  EXPECT_TRUE(warned);
  update(state, Message::NativeSurfaceFailed{"https://video.example/embed/1", std::nullopt});
  update(state, Message::NativeSurfaceFailed{"file:///etc/passwd", std::string("no")});
  // Neither message adds to the count: the first has no error, and the second has one but names a
  // `file:` URL.
  EXPECT_EQ(opened_urls(1).size(), 1u);
}

TEST_F(Window, ASecondResizeReplacesSizeAndTime) {
  AppState state;
  now_ = 100;
  update(state, Message::WindowResized{800, 600});
  now_ = 250;
  update(state, Message::WindowResized{1024, 700});
  EXPECT_EQ(state.window_size, (WindowSize{1024, 700}));
  // The time is that of the latest resize, 250, not of the first at 100.
  EXPECT_EQ(state.window_resized_at, 250);
}

}  // namespace
}  // namespace tarvel::desktop
