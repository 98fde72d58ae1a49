// The program end to end: the sign-in screen, the dashboard, and a start that restores the last session.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

// Steps 1 and 2: an empty per-user folder, the sign-in screen, the e-mail form typed with real
// keys, the dashboard with the seeded boards and their previews; a press on a board's card
// opens it in a tab, and the palette's shape tool with a real drag makes a rectangle that the
// stand-in's document holds.
TEST_F(EndToEnd, SignInOpenABoardFromTheDashboardAndDrawARectangle) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna(x, service_, dir_ / "anna", "anna");
  ASSERT_TRUE(anna.started());
  ASSERT_TRUE(anna.find_window()) << anna.output();
  anna.sign_in("anna@example.test", "anna-pass");
  if (HasFatalFailure()) return;

  // The dashboard lists both boards with their previews.
  ASSERT_TRUE(anna.wait_for(
      "dashboard_both",
      [&](const ui::Pixels& p) { return middle_of(p, kPlanPreview, 200) && middle_of(p, kNotesPreview, 200); }, 60s))
      << anna.output();
  EXPECT_EQ(file_text(anna.home() / "auth.token"), "token-anna");
  anna.open_from_dashboard(kPlanPreview, kSeededEllipse);
  if (HasFatalFailure()) return;
  EXPECT_EQ(file_text(anna.home() / "session.json"), R"({"active":1,"boards":[{"id":"plan","title":"План запуска"}]})");
  const auto ellipse = middle_of(anna.shot(), kSeededEllipse, 2000);
  ASSERT_TRUE(ellipse);
  EXPECT_NEAR(ellipse->x, on_screen(600, 200).x, 3);
  EXPECT_NEAR(ellipse->y, on_screen(600, 200).y, 3);

  // The shape tool's rectangle, then a drag from world (100, 350) to (260, 450).
  anna.click(kShapeTool);
  anna.picture("shape_flyout");
  anna.click(kRectangleKind);
  anna.input().drag(on_screen(100, 350), on_screen(260, 450), 12);
  std::vector<std::pair<std::string, json>> shapes;
  ASSERT_TRUE(eventually([&] { return (shapes = entities_with(document("plan"), "shape")).size() == 2; }, 20s))
      << document("plan").dump() << anna.output();
  anna.picture("rectangle");
  const auto drawn = std::ranges::find_if(shapes, [](const auto& e) { return e.first != "4294967297"; });
  ASSERT_NE(drawn, shapes.end());
  const json& fields = drawn->second["components"]["shape"]["fields"];
  EXPECT_EQ(fields.value("shape", ""), "rect") << drawn->second.dump();
  EXPECT_EQ(fields.value("size", json()), json({160, 100})) << drawn->second.dump();
  const json position = fields.value("position", json::array());
  ASSERT_EQ(position.size(), 2u) << drawn->second.dump();
  EXPECT_NEAR(position[0].get<double>(), 180, 1) << drawn->second.dump();
  EXPECT_NEAR(position[1].get<double>(), 400, 1) << drawn->second.dump();

  // Step 4 as the service sees it: the header's undo takes the rectangle out of the shared
  // document, redo brings it back.
  const auto outline = [](const ui::Pixels& p) {
    const ui::Point a = on_screen(100, 350), b = on_screen(260, 450);
    return dark_pixels(p, std::uint32_t(a.x) - 3, std::uint32_t(a.y) - 3, std::uint32_t(b.x) + 3, std::uint32_t(b.y) + 3);
  };
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("undone", [&](const ui::Pixels& p) { return outline(p) < 20; }, 30s));
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 2; }, 20s))
      << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("redone", [&](const ui::Pixels& p) { return outline(p) > 400; }, 30s));

  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Step 6: closing saves the tab and the board's view; the next start restores both, signed in
// with the saved token, and the board's snapshot comes from the disk cache (If-None-Match
// answered 304).
TEST_F(EndToEnd, ClosingSavesTheTabAndViewAndTheNextStartLoadsFromTheDiskCache) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const std::int64_t seq = document("plan").at("seq");
  service_.command({{"cmd", "snapshot"}, {"board", "plan"}, {"etag", "\"plan-1\""}, {"seq", seq}, {"state", {{"entities", json::array()}}}});
  {
    UserWindow anna(x, service_, dir_ / "anna", "anna_first");
    ASSERT_TRUE(anna.find_window()) << anna.output();
    anna.sign_in("anna@example.test", "anna-pass");
    if (HasFatalFailure()) return;
    anna.open_from_dashboard(kPlanPreview, kSeededEllipse);
    if (HasFatalFailure()) return;
    // Zoomed in one step with the zoom bar's "+".
    anna.input().click(kZoomIn);
    ASSERT_TRUE(anna.wait_for(
        "zoomed",
        [&](const ui::Pixels& p) { return pixels_of_colour(p, kSeededEllipse.r, kSeededEllipse.g, kSeededEllipse.b) > 14000; },
        20s))
        << anna.output();
    anna.close();
    EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
  }
  EXPECT_EQ(file_text(dir_ / "anna" / "session.json"), R"({"active":1,"boards":[{"id":"plan","title":"План запуска"}]})");
  const json views = service_.command({{"cmd", "views"}, {"board", "plan"}}).at("views");
  ASSERT_FALSE(views.empty());
  const double zoom = views.back().value("zoom", 0.0);
  EXPECT_GT(zoom, 1.0) << views.dump();

  service_.clear_requests();
  UserWindow again(x, service_, dir_ / "anna", "anna_again");
  ASSERT_TRUE(again.find_window()) << again.output();
  ui::Pixels p;
  ASSERT_TRUE(again.wait_for(
      "restored",
      [&](const ui::Pixels& s) {
        return testing::board_header_shown(s) && pixels_of_colour(s, kSeededEllipse.r, kSeededEllipse.g, kSeededEllipse.b) > 14000;
      },
      90s, &p))
      << again.output();
  bool revalidated = false;
  for (const json& r : service_.requests())
    revalidated |= r.value("target", "") == "/boards/plan/snapshots/latest" &&
                   r["headers"].value("if-none-match", "") == "\"plan-1\"";
  EXPECT_TRUE(revalidated) << "the cached snapshot's tag went out, which the stand-in answers with 304";
  EXPECT_NE(again.output().find("board plan: cache HIT"), std::string::npos) << again.output();
  again.close();
  EXPECT_EQ(again.wait_exit(30s), 0) << again.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
