// The program end to end: the dashboard's board list follows what was drawn on a board, in the
// same run and after a restart. The stand-in draws each board's preview from its document, as
// the service does.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

constexpr ui::Point kHomeTab{30, 19};

// The dashboard (the other board's teal picture shows) with pink in a board's picture.
bool pink_preview(const ui::Pixels& p) {
  return middle_of(p, kNotesPreview, 100) && pixels_of_colour(p, kPinkSwatch.r, kPinkSwatch.g, kPinkSwatch.b) > 60;
}

TEST_F(EndToEnd, TheBoardListsPictureShowsWhatWasDrawnInThisRunAndAfterARestart) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  service_.command({{"cmd", "render_previews"}});
  // The shared board without a picture of its own: the list names its document's picture.
  service_.command({{"cmd", "board"}, {"id", "plan"}, {"record", {{"id", "plan"}, {"title", "План запуска"}}}});
  {
    UserWindow anna = signed_in_on_plan(x, "anna_list");
    ASSERT_TRUE(anna.find_window()) << anna.output();
    ASSERT_TRUE(anna.wait_for_board("list_board")) << anna.output();
    const ui::Point ellipse = on_screen(600, 200);
    anna.input().click(ellipse);
    const auto fill_button = toolbar_fill_button(anna, ellipse, "list_toolbar");
    ASSERT_TRUE(fill_button) << anna.output();
    anna.input().click(*fill_button);
    std::optional<ui::Point> swatch;
    (void)anna.wait_for("list_fill_popup",
                        [&](const ui::Pixels& p) { return (swatch = middle_of(p, kPinkSwatch, 80)).has_value(); }, 20s);
    ASSERT_TRUE(swatch) << anna.output();
    anna.input().click(*swatch);
    ASSERT_TRUE(eventually(
        [&] {
          for (const auto& [id, e] : entities_with(document("plan"), "shape"))
            if (id == "4294967297") return e["components"]["shape"]["fields"].value("fill", "") != "#4FC3F7";
          return false;
        },
        20s))
        << document("plan").dump() << anna.output();
    // Back on the dashboard, the board's card shows the pink ellipse.
    anna.input().click(kHomeTab);
    EXPECT_TRUE(anna.wait_for("list_dashboard_pink", pink_preview, 30s)) << anna.output();
    anna.close();
    EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
  }
  // The next start opens on the dashboard the user left, with the same picture.
  UserWindow again(x, service_, dir_ / "anna", "anna_list_again");
  ASSERT_TRUE(again.find_window()) << again.output();
  EXPECT_TRUE(again.wait_for("list_restarted_pink", pink_preview, 60s)) << again.output();
  again.close();
  EXPECT_EQ(again.wait_exit(30s), 0) << again.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
