// The voting layers drawn headless and pressed: which layers show in which situation, the
// setup form's start rule and steppers, the ballot's dots, the organiser's counts and search,
// and the results' ranking colours.
#include <gtest/gtest.h>

#include <set>

#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/desktop/view/voting_overlays.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

using nlohmann::json;

// A fixed clock in milliseconds. SetUp installs it, so an end time of kNow + 125'000 stays exactly
// 125 seconds away however long the test takes.
constexpr double kNow = 1'700'000'000'000.0;
constexpr ui::Size kVotingWindow{900, 640};

// A running session with two joined participants, one of them done, and one who declined. It
// carries no "myStatus", so the ballot stays closed until a test adds "joined"; whether the local
// user "me" is also the organiser depends on the argument.
json active_voting(std::string_view started_by) {
  return {{"status", "active"},
          {"sessionId", "s1"},
          {"rev", 1},
          {"startedBy", started_by},
          {"endsAt", kNow + 125'000},
          {"votesPerParticipant", 4},
          {"myVotesUsed", 1},
          {"anonymous", false},
          {"participants",
           {{{"userId", "org"}, {"name", "Ольга"}, {"status", "joined"}, {"done", true}},
            {{"userId", "me"}, {"name", "Борис"}, {"status", "joined"}},
            {{"userId", "x"}, {"name", "Xenia"}, {"status", "declined"}}}}};
}

// The clock and the local user id are set through board-wide functions, not passed to the views,
// so they must be in place before a layer is built. The helpers build on each other:
// show_only_layer lays out a state, press_everywhere presses whatever is shown, and kinds reduces
// the messages to a set.
class VotingOverlays : public testing::ViewTest {
 protected:
  void SetUp() override {
    testing::ViewTest::SetUp();
    board::set_now_ms([] { return kNow; });
    board::set_local_user_id("me");
  }
  // Both settings outlive the test object, so they are cleared here to keep the fixed time and
  // "me" out of tests that run later in the same process.
  void TearDown() override {
    board::set_now_ms({});
    board::set_local_user_id("");
  }
  // Every message a grid of presses over the window sends, by kind.
  std::vector<Message> press_everywhere(float step = 12) {
    // The step has to stay below the size of the smallest control, or a button can fall between
    // the grid points. At step 12 the window gets 75 × 54 = 4050 presses, and a control under
    // several points sends its message several times.
    std::vector<Message> all;
    for (float y = 1; y < kVotingWindow.height; y += step)
      for (float x = 1; x < kVotingWindow.width; x += step)
        for (Message& m : click({x, y})) all.push_back(std::move(m));
    return all;
  }
  // A set, because the number of repeats depends only on how many grid points hit a control.
  static std::set<Message::Kind> kinds(const std::vector<Message>& messages) {
    std::set<Message::Kind> out;
    for (const Message& m : messages) out.insert(m.kind());
    return out;
  }
  // Shows the one layer the state makes; fails when there is not exactly one.
  void show_only_layer(const AppState& state, ui::Size window = kVotingWindow) {
    // The assertion guards the index below. ASSERT_EQ returns from this helper only, so after a
    // failure the calling test still runs on.
    auto layers = voting_overlays(state);
    ASSERT_EQ(layers.size(), 1u);
    show(std::move(layers[0]), window);
  }
};

// Only the number of layers is compared, so each row is chosen to make the count tell the
// situations apart.
TEST_F(VotingOverlays, EachSituationHasItsLayer) {
  struct Case {
    const char* what;
    json state;
    bool invite_open, setup_open, panel_closed;
    std::size_t layers;
  };
  // Started by "me", joined and finished: the ballot no longer counts as open, which leaves just
  // the organiser's layer. The "organising and taking part" row differs only in lacking
  // "myFinished" and therefore expects two.
  json finished = active_voting("me");
  finished["myStatus"] = "joined";
  finished["myFinished"] = true;
  // Started by someone else, so the ballot is the only layer and closing its panel brings the
  // count to 0.
  json ballot = active_voting("org");
  ballot["myStatus"] = "joined";
  const json ended = {{"status", "ended"}, {"sessionId", "s1"}};
  const std::vector<Case> cases{
      {"no voting", nullptr, false, false, false, 0},
      {"an unknown status is no voting", {{"status", "paused"}}, true, false, false, 0},
      {"invited", active_voting("org"), true, false, false, 1},
      {"voting", ballot, false, false, false, 1},
      {"the ballot closed with ✕", ballot, false, false, true, 0},
      {"a finished organiser keeps the organiser panel only", finished, false, false, false, 1},
      {"organising and taking part", [] {
         json j = active_voting("me");
         j["myStatus"] = "joined";
         return j;
       }(), false, false, false, 2},
      {"results", ended, false, false, false, 1},
      {"setup over the results", ended, false, true, false, 2},
  };
  for (const Case& c : cases) {
    AppState s;
    // A null case leaves the optional empty, which is how the record says that there is no voting;
    // assigning it would store a JSON null instead.
    if (!c.state.is_null()) s.voting.state = c.state;
    s.voting.invite_open = c.invite_open;
    s.voting.setup_open = c.setup_open;
    s.voting.panel_closed = c.panel_closed;
    EXPECT_EQ(voting_overlays(s).size(), c.layers) << c.what;
  }
}

TEST_F(VotingOverlays, TheSetupFormStartsOnlyWithTwoSelectedElements) {
  AppState s;
  s.voting.setup_open = true;
  // The lowest value of the record's 1..20 range, so that the minus stepper has to step out of it.
  s.voting.votes_per_participant = 1;
  s.selection = std::vector<SelectedElement>{SelectedElement{7, "shape", {}, {}, false}};
  show_only_layer(s);
  const ui::Pixels one = draw("voting_setup_one_selected");
  auto sent = press_everywhere();
  EXPECT_FALSE(kinds(sent).contains(Message::Kind::StartVoting)) << "one element cannot be voted on";
  std::set<std::int32_t> votes, minutes;
  for (const Message& m : sent) {
    if (m.is<Message::SetVotesPerParticipant>()) votes.insert(m.get<Message::SetVotesPerParticipant>().value);
    if (m.is<Message::SetVotingMinutes>()) minutes.insert(m.get<Message::SetVotingMinutes>().value);
  }
  // The steppers send the shown value plus or minus one: 1 gives 0 and 2. The messages are
  // collected but not applied to the state, so repeated presses do not add up.
  EXPECT_EQ(votes, (std::set<std::int32_t>{0, 2})) << "the view clamps nothing";
  // The record's default of 2 minutes gives 1 and 3.
  EXPECT_EQ(minutes, (std::set<std::int32_t>{1, 3}));
  EXPECT_TRUE(kinds(sent).contains(Message::Kind::ToggleVotingAnonymous));
  EXPECT_TRUE(kinds(sent).contains(Message::Kind::CloseVotingSetup));

  s.selection->push_back(SelectedElement{8, "shape", {}, {}, false});
  // The layer was built from the earlier selection, so it has to be built again before the second
  // element can count.
  show_only_layer(s);
  const ui::Pixels two = draw("voting_setup");
  EXPECT_TRUE(kinds(press_everywhere()).contains(Message::Kind::StartVoting));
  // The start button is violet with two elements and slate with one.
  auto violet = [](const ui::Pixels& p) {
    int n = 0;
    for (std::uint32_t y = 0; y < p.height; ++y)
      for (std::uint32_t x = 0; x < p.width; ++x) {
        const auto c = p.at(x, y);
        // The comparison adds 0 or 1 for each pixel. The ranges take in a violet such as 124, 58,
        // 237 and leave out greys, whose blue is close to their red and green.
        n += c.r > 90 && c.r < 150 && c.g < 80 && c.b > 200;
      }
    return n;
  };
  // Comparing the two pictures cancels any violet they share; the margin of 500 pixels asks for a
  // filled area rather than a few edge pixels.
  EXPECT_GT(violet(two), violet(one) + 500);
}

TEST_F(VotingOverlays, TheInvitationAnswers) {
  AppState s;
  s.voting.state = active_voting("ghost");  // an organiser missing from the participants
  s.voting.invite_open = true;
  // No participant has the id "ghost", so the lookup gives nothing, and the invitation still has
  // to be drawn and answerable.
  EXPECT_EQ(voting_organiser_name(s.voting), std::nullopt);
  show_only_layer(s);
  draw("voting_invitation");
  const auto k = kinds(press_everywhere());
  EXPECT_TRUE(k.contains(Message::Kind::JoinVoting));
  EXPECT_TRUE(k.contains(Message::Kind::DeclineVoting));
}

TEST_F(VotingOverlays, TheBallotShowsTheVotesUsedAndLeavesTheCanvasFree) {
  AppState s;
  s.voting.state = active_voting("org");
  (*s.voting.state)["myStatus"] = "joined";
  show_only_layer(s);
  const ui::Pixels p = draw("voting_ballot");
  std::vector<ui::Rect> dots;
  for (const ui::Rect& b : testing::unique_boxes(boxes()))
    if (b.width == 28 && b.height == 28) dots.push_back(b);
  // One dot for each of the 4 votes per participant. With "myVotesUsed" at 1, the first is filled
  // and the second is still free.
  ASSERT_EQ(dots.size(), 4u);
  const auto first = p.at(std::uint32_t(dots[0].center().x), std::uint32_t(dots[0].center().y));
  const auto second = p.at(std::uint32_t(dots[1].center().x), std::uint32_t(dots[1].center().y));
  EXPECT_TRUE(testing::near(first, {0x7C, 0x3A, 0xED, 255}, 4)) << "one vote given";
  EXPECT_TRUE(testing::near(second, {0xE2, 0xE8, 0xF0, 255}, 4));
  // The point lies outside the ballot panel. The tolerance is 0 because even a faint backdrop
  // would tint the white; the press after it checks that the layer does not take input there
  // either.
  EXPECT_TRUE(testing::near(p.at(450, 200), {255, 255, 255, 255}, 0)) << "no backdrop";
  EXPECT_TRUE(click({450, 200}).empty());
  const auto k = kinds(press_everywhere());
  EXPECT_TRUE(k.contains(Message::Kind::FinishMyVoting));
  EXPECT_TRUE(k.contains(Message::Kind::CloseVotingPanel));

  (*s.voting.state)["votesPerParticipant"] = 1'000'000'000;
  // The larger count needs a rebuilt layer, and the wider window gives its row of dots more room.
  show_only_layer(s, {2000, 640});
  std::size_t many = 0;
  for (const ui::Rect& b : testing::unique_boxes(boxes())) many += b.width == 28 && b.height == 28;
  EXPECT_EQ(many, kMaxVoteDots) << "a service count never allocates a row of a billion dots";
}

TEST_F(VotingOverlays, TheOrganiserPanelCountsAndSearches) {
  AppState s;
  s.voting.state = active_voting("me");
  s.voting.participants_expanded = true;
  show_only_layer(s);
  draw("voting_organiser");
  const auto sent = press_everywhere(10);
  const auto k = kinds(sent);
  EXPECT_TRUE(k.contains(Message::Kind::ToggleVotingParticipants));
  EXPECT_TRUE(k.contains(Message::Kind::EndVoting));
  // The bar: 1 of 2 joined participants is done, so half of the 428-wide track is filled.
  std::vector<ui::Rect> bars;
  for (const ui::Rect& b : testing::unique_boxes(boxes()))
    if (b.height == 6) bars.push_back(b);
  // The track comes first and its fill second. They stay two boxes because the fill is narrower; a
  // fill equal to the track would be dropped by unique_boxes as a repeat.
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].width, 428);
  EXPECT_EQ(bars[1].width, 214);
  // Nothing of the head row sticks out of the track's width (the end button kept its label).
  for (const ui::Rect& b : testing::unique_boxes(boxes()))
    if (b.y < bars[0].y && b.width < 428) {
      EXPECT_LE(b.x + b.width, bars[0].x + 428 + 0.5f) << b.x << "+" << b.width;
    }

  // No "participants" key at all, so the done share is 0 of 0.
  s.voting.state = json{{"status", "active"}, {"startedBy", "me"}, {"endsAt", kNow + 1}};
  show_only_layer(s);
  std::vector<ui::Rect> empty_bars;
  for (const ui::Rect& b : testing::unique_boxes(boxes()))
    if (b.height == 6) empty_bars.push_back(b);
  ASSERT_FALSE(empty_bars.empty());
  // A width computed as 0 / 0 would be NaN, which equals neither 428 nor 0, so this also catches
  // an unguarded division.
  for (const ui::Rect& b : empty_bars) EXPECT_TRUE(b.width == 428 || b.width == 0) << "0 of 0 voted: an empty bar";

  const std::vector<VotingParticipant> people{{"Ольга", {}, true}, {"борис", {}, false}, {"Xenia", {}, false}};
  auto names = [](const std::vector<VotingParticipant>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.name);
    return out;
  };
  // Matching ignores case in both directions and beyond ASCII: here the query is in capitals, in
  // the next check the name is in lower case.
  EXPECT_EQ(names(participants_matching(people, "ОЛЬ")), (std::vector<std::string>{"Ольга"}));
  EXPECT_EQ(names(participants_matching(people, "Бор")), (std::vector<std::string>{"борис"}));
  EXPECT_EQ(names(participants_matching(people, "eni")), (std::vector<std::string>{"Xenia"})) << "anywhere inside";
  EXPECT_TRUE(participants_matching(people, "zz").empty());
  EXPECT_EQ(participants_matching(people, "").size(), 3u);
}

TEST_F(VotingOverlays, ResultsRankWithTheWinnersColour) {
  // The arguments are a candidate's count and the highest count of the session. A count of 0 is
  // grey whatever the highest is, so 0 of 0 does not make everyone a winner.
  EXPECT_EQ(voting_count_color(0, 5), ui::Color::rgb8(0x9E, 0xA3, 0xB3));
  EXPECT_EQ(voting_count_color(0, 0), ui::Color::rgb8(0x9E, 0xA3, 0xB3)) << "all counts 0: all grey";
  const ui::Color winner = voting_count_color(4, 4);
  EXPECT_NEAR(winner.r, 0.860f, 1e-4);
  EXPECT_NEAR(winner.g, 0.240f, 1e-4);
  EXPECT_NEAR(winner.b, 0.110f, 1e-4);
  EXPECT_EQ(voting_count_color(2, 4), voting_count_color(2, 4)) << "equal counts, equal colours";
  // Half the highest count gets a green of 0.395 against the winner's 0.240, so a lower rank is
  // visibly another shade.
  EXPECT_NEAR(voting_count_color(2, 4).g, 0.395f, 1e-4);

  AppState s;
  s.voting.state = json{{"status", "ended"},
                        {"candidateIds", {"1", "2", "3"}},
                        {"counts", {{"1", 1}, {"2", 3}, {"3", 0}}},
                        {"voters", {{"2", {"org", "me"}}, {"1", {"me"}}}},
                        {"anonymous", false},
                        {"participants", active_voting("org")["participants"]}};
  show_only_layer(s);
  const ui::Pixels named = draw("voting_results");
  // Equality rather than contains: closing is the only thing a press anywhere on the results may
  // send.
  EXPECT_EQ(kinds(press_everywhere()), std::set<Message::Kind>{Message::Kind::CloseVotingResults});
  const auto named_boxes = testing::unique_boxes(boxes()).size();
  (*s.voting.state)["anonymous"] = true;
  // The same session with just the anonymous flag changed, so a smaller number of boxes comes from
  // the voter names left out.
  show_only_layer(s);
  draw("voting_results_anonymous");
  EXPECT_LT(testing::unique_boxes(boxes()).size(), named_boxes) << "no voter names";
}

// The results lie on a card of their own over the backdrop, and each row names its element:
// by its text, else by its kind; an element no longer on the board is "Объект".
TEST_F(VotingOverlays, TheResultsAreACardWhoseRowsNameTheirElements) {
  auto shared = std::make_shared<board::BoardSharedState>();
  // One element for each way of naming a row: 11 has a text, 12 has neither text nor title and
  // falls back to its kind, 13 has a title. Candidate 14 is left out on purpose, to be the element
  // no longer on the board.
  shared->elements = board::ElementList({{"sticker", std::nullopt, std::nullopt, std::nullopt, 11, "Идея про кофе"},
                                         {"shape", std::nullopt, std::nullopt, std::nullopt, 12, std::nullopt},
                                         {"frame", "Этап 1", std::nullopt, std::nullopt, 13, std::nullopt}});
  board::publish_board_shared(shared);
  AppState s;
  s.voting.state = json{{"status", "ended"},
                        {"candidateIds", {"11", "12", "13", "14"}},
                        {"counts", {{"11", 2}, {"12", 1}, {"13", 0}, {"14", 0}}},
                        {"anonymous", true},
                        {"participants", active_voting("org")["participants"]}};
  // The width each name takes when drawn alone, as a row's name is drawn.
  const auto drawn_width = [&](std::string name) {
    // Without wrapping, the widest box is the text's own width. The size has to match that of the
    // names in the rows, or no box on the card will fit.
    show(ui::container(ui::text(std::move(name)).size(15).wrap(false)), kVotingWindow);
    float widest = 0;
    for (const ui::Rect& b : boxes()) widest = std::max(widest, b.width);
    return widest;
  };
  // Measured before the results are shown, since each measurement replaces the shown layer and its
  // boxes. The order is the expected ranking: counts 2, 1, 0, 0, with the tie kept in
  // "candidateIds" order.
  const float names[] = {drawn_width("Идея про кофе"), drawn_width("Фигура"), drawn_width("Этап 1"), drawn_width("Объект")};
  show_only_layer(s);
  const ui::Pixels p = draw("voting_results_card");
  // Withdrawn as soon as the picture is taken and before the assertions that can end the test
  // early, so the elements do not stay published for later tests.
  board::publish_board_shared(nullptr);
  // The card: the widest box short of the window, white where the backdrop is greyed.
  std::optional<ui::Rect> card;
  for (const ui::Rect& b : testing::unique_boxes(boxes()))
    if (b.width < kVotingWindow.width && (!card || b.width > card->width)) card = b;
  ASSERT_TRUE(card);
  EXPECT_GE(card->width, 420 + 2 * 24);
  const auto at = [&](float x, float y) { return p.at(std::uint32_t(x), std::uint32_t(y)); };
  EXPECT_TRUE(testing::near(at(card->x + 10, card->y + 10), {255, 255, 255, 255}, 3)) << "the card";
  // Sampled 60 to the left of the card, so the card has to start at least that far into the
  // window.
  const auto backdrop = at(card->x - 60, card->y + 10);
  EXPECT_LT(backdrop.r, 240) << "the backdrop greys the board beside the card";
  // A box of each name's width, in ranking order down the card.
  std::vector<float> rows;
  // Text cannot be read back from the layout, so a row is recognised by its name's width, within
  // half a unit and strictly inside the card. If several boxes fit, the last one gives the
  // position.
  for (const float w : names) {
    std::optional<float> y;
    for (const ui::Rect& b : boxes())
      if (std::abs(b.width - w) < 0.5f && b.x > card->x && b.x + b.width < card->x + card->width) y = b.y;
    ASSERT_TRUE(y) << w;
    rows.push_back(*y);
  }
  // The positions were collected in ranking order, so ascending values mean that the rows run from
  // the top of the card downwards.
  EXPECT_TRUE(std::ranges::is_sorted(rows));
}

}  // namespace
}  // namespace tarvel::desktop::view
