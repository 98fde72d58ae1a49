// The program end to end: voting.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

constexpr ui::Point kVotingButton{477, 72};        // the header's last button, the check mark
constexpr ui::Point kStartVoting{578, 508};        // the setup form's "Начать голосование"
constexpr ui::Point kEndVoting{621, 139};          // the organiser panel's "Завершить голосование"

// The badges stand 7 pixels inside the top-right corner of each candidate: the seeded ellipse
// (520..680 × 150..250) and the rectangle seeded here (190..310 × 410..490).
const ui::Point kEllipseBadge = on_screen(673, 157), kRectBadge = on_screen(303, 417);

enum class Badge { none, plus, count, result };
// What the 20 × 20 pixels in a badge's middle show: white with the violet "+", the violet of a
// count, or the orange-red of a result at the top of the ranking.
Badge badge_at(const ui::Pixels& p, ui::Point c) {
  int white = 0, violet = 0, red = 0;
  for (auto y = std::uint32_t(c.y - 10); y < std::uint32_t(c.y + 10); ++y)
    for (auto x = std::uint32_t(c.x - 10); x < std::uint32_t(c.x + 10); ++x) {
      const auto v = p.at(x, y);
      white += v.r > 245 && v.g > 245 && v.b > 245;
      violet += v.b > 200 && v.r < 180 && v.b - v.r > 60 && v.g < 190;
      red += v.r > 180 && v.g < 140 && v.b < 110;
    }
  if (red > 150) return Badge::result;
  if (violet > 150) return Badge::count;
  if (white > 150 && violet > 4) return Badge::plus;
  return Badge::none;
}

// Anna selects the seeded ellipse and a rectangle with a marquee and starts a voting on them
// from the header; Boris's window invites him and he joins. Each casts a vote by a click on a
// candidate's "+" badge: the other window shows the count badge. Ended by Anna, both candidates
// show their result in Boris's window.
TEST_F(EndToEnd, VotesCastInOneWindowShowAsBadgesInTheOther) {
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", 4294967298},
                       {"components",
                        {{{"type", "transform"}, {"position", {250, 450}}},
                         {{"type", "shape"}, {"shape", "rect"}, {"size", {120, 80}}, {"fill", "#FFB74D"}}}}}}}});
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  SecondScreen second_screen;
  ASSERT_NE(second_screen.x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_voting");
  UserWindow boris = signed_in_on_plan(second_screen.x, "boris_voting", "boris");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(boris.find_window()) << boris.output();
  ASSERT_TRUE(anna.wait_for_board("voting_board")) << anna.output();
  ASSERT_TRUE(boris.wait_for_board("voting_board")) << boris.output();
  const auto voting = [&](const char* user) {
    return service_.command({{"cmd", "voting"}, {"board", "plan"}, {"user", user}}).value("voting", json::object());
  };
  const auto count = [&](const char* candidate) {
    return voting("u-anna").value("counts", json::object()).value(candidate, -1);
  };
  const auto badges = [](Badge ellipse, Badge rect) {
    return [=](const ui::Pixels& p) { return badge_at(p, kEllipseBadge) == ellipse && badge_at(p, kRectBadge) == rect; };
  };
  // A hand moves to a badge before it presses it.
  const auto vote_on = [](UserWindow& w, ui::Point badge) {
    w.input().move({badge.x - 30, badge.y + 30});
    w.drawn();
    w.input().move(badge);
    w.drawn();
    w.click(badge);
    w.input().move(on_screen(900, 650));
  };

  slow_drag(anna.input(), on_screen(170, 130), on_screen(700, 510));
  anna.drawn();
  const ui::Pixels before_setup = anna.shot();
  anna.input().click(kVotingButton);
  ASSERT_TRUE(anna.changed_at("voting_setup", before_setup, kStartVoting)) << anna.output();
  anna.input().click(kStartVoting);
  ASSERT_TRUE(eventually([&] { return voting("u-anna").value("status", "") == "active"; }, 20s)) << anna.output();
  EXPECT_EQ(voting("u-anna")["candidateIds"], json({"4294967297", "4294967298"}));
  // With no further input Anna sees a "+" on each candidate, still selected.
  EXPECT_TRUE(anna.wait_for("voting_started", badges(Badge::plus, Badge::plus), 20s)) << anna.output();
  anna.input().click(on_screen(100, 650));

  // Boris joins from the invitation and votes for the ellipse; Anna's window counts it.
  std::optional<ui::Point> join;
  ASSERT_TRUE(boris.wait_for("voting_invited", [&](const ui::Pixels& p) {
    return (join = middle_of(p, {0x7C, 0x3A, 0xED}, 300)).has_value();
  }, 20s)) << boris.output();
  boris.input().click(*join);
  ASSERT_TRUE(eventually([&] { return voting("u-boris").value("myStatus", "") == "joined"; }, 20s)) << boris.output();
  boris.input().move(on_screen(120, 640));
  ASSERT_TRUE(boris.wait_for("voting_joined", badges(Badge::plus, Badge::plus), 20s)) << boris.output();
  vote_on(boris, kEllipseBadge);
  ASSERT_TRUE(eventually([&] { return count("4294967297") == 1; }, 20s)) << voting("u-boris").dump() << boris.output();
  EXPECT_TRUE(anna.wait_for("voting_sees_boris_vote", badges(Badge::count, Badge::plus), 20s)) << anna.output();

  // Anna votes for the rectangle; Boris's window counts both.
  vote_on(anna, kRectBadge);
  ASSERT_TRUE(eventually([&] { return count("4294967298") == 1; }, 20s)) << voting("u-anna").dump() << anna.output();
  EXPECT_TRUE(boris.wait_for("voting_sees_anna_vote", badges(Badge::count, Badge::count), 20s)) << boris.output();

  // Ended by Anna: one vote each is the top of the ranking, so both show the deepest colour.
  anna.input().click(kEndVoting);
  ASSERT_TRUE(eventually([&] { return voting("u-anna").value("status", "") == "ended"; }, 20s)) << anna.output();
  boris.input().move(on_screen(140, 620));
  EXPECT_TRUE(boris.wait_for("voting_results", badges(Badge::result, Badge::result), 20s)) << boris.output();
  close_windows({&anna, &boris});
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
