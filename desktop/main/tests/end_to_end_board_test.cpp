// The program end to end: the board screen shared by two users: cursors, a reconnect, elements the program cannot read.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

// Step 3, first half: a second program, signed in as another user on a display of its own,
// opens the same board and shows the first user's rectangle and cursor.
TEST_F(EndToEnd, ASecondUserSeesTheFirstUsersElementsAndCursor) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  SecondScreen second_screen;
  ASSERT_NE(second_screen.x.display(), nullptr);
  UserWindow anna(x, service_, dir_ / "anna", "anna");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  anna.sign_in("anna@example.test", "anna-pass");
  if (HasFatalFailure()) return;
  anna.open_from_dashboard(kPlanPreview, kSeededEllipse);
  if (HasFatalFailure()) return;
  anna.click(kShapeTool);
  anna.click(kRectangleKind);
  anna.input().drag(on_screen(100, 350), on_screen(260, 450), 12);
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 2; }, 20s)) << anna.output();

  UserWindow boris(second_screen.x, service_, dir_ / "boris", "boris");
  ASSERT_TRUE(boris.find_window()) << boris.output();
  boris.sign_in("boris@example.test", "boris-pass");
  if (HasFatalFailure()) return;
  boris.open_from_dashboard(kPlanPreview, kSeededEllipse);
  if (HasFatalFailure()) return;
  // Anna's rectangle: its dark outline where she drew it.
  const auto outline = [](const ui::Pixels& p) {
    const ui::Point a = on_screen(100, 350), b = on_screen(260, 450);
    return dark_pixels(p, std::uint32_t(a.x) - 3, std::uint32_t(a.y) - 3, std::uint32_t(b.x) + 3, std::uint32_t(b.y) + 3);
  };
  ASSERT_TRUE(boris.wait_for("sees_rectangle", [&](const ui::Pixels& p) { return outline(p) > 400; }, 30s))
      << boris.output();
  // Anna's pointer moves over her board: her cursor with her name appears in Boris's window,
  // on an empty part of the board where nothing else changes.
  const ui::Point far = on_screen(700, 500);
  const ui::Pixels before = boris.shot();
  const auto cursor_drawn = [&](const ui::Pixels& p) {
    return changed_pixels(before, p, std::uint32_t(far.x) - 10, std::uint32_t(far.y) - 10, std::uint32_t(far.x) + 90,
                          std::uint32_t(far.y) + 50);
  };
  ASSERT_TRUE(boris.wait_for(
      "sees_cursor",
      [&](const ui::Pixels& p) {
        anna.input().move({far.x - 5, far.y});
        anna.input().move(far);
        return cursor_drawn(p) > 100;
      },
      30s))
      << boris.output();

  // Step 4 in both windows: Anna's undo takes her rectangle out of Boris's window too, and her
  // redo brings it back there.
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("undone_here", [&](const ui::Pixels& p) { return outline(p) < 20; }, 30s));
  EXPECT_TRUE(boris.wait_for("undone_there", [&](const ui::Pixels& p) { return outline(p) < 20; }, 30s))
      << boris.output();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 2; }, 20s))
      << document("plan").dump() << anna.output();
  // Anna's cursor, drawn in Boris's window, leaves the box so that only the animation changes it.
  anna.input().move(on_screen(700, 150));
  EXPECT_TRUE(boris.wait_for("redone_there", [&](const ui::Pixels& p) { return outline(p) > 400; }, 30s))
      << boris.output();
  close_windows({&boris, &anna});
}

// Step 5: the stand-in drops the first user's socket and refuses it while she draws a second
// rectangle; once it is back, the stand-in's document holds both rectangles, each once.
TEST_F(EndToEnd, AnEditMadeWhileTheSocketIsDownArrivesOnceAfterTheReconnect) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_offline");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("offline_board")) << anna.output();
  const auto rectangle = [&](float x0, float y0) {
    anna.click(kShapeTool);
    anna.click(kRectangleKind);
    anna.input().drag(on_screen(x0, y0), on_screen(x0 + 160, y0 + 100), 12);
  };
  rectangle(100, 350);
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 2; }, 20s)) << anna.output();
  // Refused until the test lifts it: however slowly the program draws, the edit is made while
  // the socket is down.
  const json dropped = service_.command({{"cmd", "ws_outage"}, {"board", "plan"}, {"user", "u-anna"}, {"ms", 600'000}});
  EXPECT_EQ(dropped.value("dropped", 0), 1);
  const auto refused = [&] { return service_.command({{"cmd", "ws_stats"}, {"board", "plan"}}).value("refused", 0); };
  rectangle(400, 450);
  anna.drawn();
  anna.picture("offline_drawn");
  // The program holds the edit and tries the socket again, which the stand-in turns away.
  const int refused_with_the_edit = refused();
  ASSERT_TRUE(eventually([&] { return refused() > refused_with_the_edit; }, 20s)) << anna.output();
  EXPECT_EQ(entities_with(document("plan"), "shape").size(), 2u) << "nothing reaches the service while it is down";
  const json lifted = service_.command({{"cmd", "ws_outage"}, {"board", "plan"}, {"user", "u-anna"}, {"ms", 0}});
  EXPECT_EQ(lifted.value("dropped", -1), 0) << "no socket of hers got through the outage";
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 3; }, 30s))
      << document("plan").dump() << anna.output();
  // Back on the socket with nothing left to send: a third rectangle is the next commit, and the
  // document then holds each rectangle once.
  rectangle(700, 380);
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 4; }, 20s))
      << document("plan").dump();
  const json after = document("plan");
  EXPECT_EQ(entities_with(after, "shape").size(), 4u) << after.dump();
  EXPECT_EQ(after.value("commits", 0), 3) << "each rectangle applied once";
  anna.picture("offline_back");
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Step 7: a board whose document holds an element of a kind no plugin knows and a shape with
// values of the wrong types opens; the bad ones are skipped with a warning and the rest drawn.
TEST_F(EndToEnd, ABoardWithAnUnknownElementAndInvalidValuesOpensWithTheRestDrawn) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", 4294967298},
                       {"components", {{{"type", "hologram"}, {"beam", "violet"}, {"power", 9000}}}}},
                      {{"entity", 4294967299},
                       {"components",
                        {{{"type", "shape"}, {"shape", "rect"}, {"size", "big"}, {"position", "here"}, {"fill", 42}}}}},
                      {{"entity", 4294967300},
                       {"components",
                        {{{"type", "shape"}, {"shape", "rect"}, {"size", {120, 80}}, {"position", {250, 200}},
                          {"fill", "#81C784"}}}}}}}});
  UserWindow anna = signed_in_on_plan(x, "anna_bad_input");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  constexpr Rgb kGreen{0x81, 0xC7, 0x84};
  ASSERT_TRUE(anna.wait_for(
      "bad_input",
      [&](const ui::Pixels& p) {
        return testing::board_header_shown(p) && pixels_of_colour(p, kSeededEllipse.r, kSeededEllipse.g, kSeededEllipse.b) > 2000 &&
               pixels_of_colour(p, kGreen.r, kGreen.g, kGreen.b) > 2000;
      },
      90s))
      << anna.output();
  const auto green = middle_of(anna.shot(), kGreen, 2000);
  ASSERT_TRUE(green);
  EXPECT_NEAR(green->x, on_screen(250, 200).x, 3);
  EXPECT_NEAR(green->y, on_screen(250, 200).y, 3);
  const std::string log = anna.output();
  EXPECT_NE(log.find("hologram"), std::string::npos) << "the unknown kind is named in the log\n" << log;
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
