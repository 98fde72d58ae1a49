// The vote badges from the "voting" host setting: who gets one, what it shows, and when the
// badges are rebuilt, moved or removed.
#include <gtest/gtest.h>

#include <limits>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/tools/host_settings.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/voting/voting_system.hpp"

namespace tarvel::plugin_voting {
namespace {

using nlohmann::json;

// Gives each test a world with four candidate shapes, stable ids 1 to 4, placed at x 100, 200, 300
// and 400 with a box 40 wide and 20 high around the position. Index i in shapes belongs to stable
// id i + 1, so label(0) and badge(0) speak of candidate "1".
struct Board {
  core::World world;
  VotingSystem system;
  std::vector<core::Entity> shapes;

  Board() {
    world.resources().insert(core::HostSettings{});
    world.resources().insert(core::CameraZoom{1.0f});
    for (std::uint64_t id = 1; id <= 4; ++id) {
      const core::Entity e = world.spawn_empty_entity();
      world.bind_stable_id(id, e);
      (void)world.insert(e, core::Transform{100.0f * id, 0, 1, 1, 0});
      (void)world.insert(e, core::BoundingBox{-20, -10, 20, 10});
      shapes.push_back(e);
    }
  }
  // Replaces the whole "voting" setting and runs one frame, so expectations right after it see
  // badges already synced. It relies on the constructor having inserted HostSettings, since the
  // resource pointer is dereferenced unchecked.
  void set(json voting) {
    core::host_settings_set(*world.resources().get<core::HostSettings>(), "voting", std::move(voting));
    system.run_once(world);
  }
  // Badges are keyed by the candidate's entity; the pair's first entity holds fill, transform and
  // click action, its second the text. A shape without a badge makes at() throw, which fails the
  // test.
  const plugin_text_element::TextContent& label(std::size_t i) const {
    return *world.get<plugin_text_element::TextContent>(system.badges().at(shapes[i]).second);
  }
  core::Entity badge(std::size_t i) const { return system.badges().at(shapes[i]).first; }
};

// A running vote over all four shapes. With the defaults the participant has joined and has 3 - 0
// = 3 votes left; the tests switch off one condition at a time to take the right to vote away.
json active(json counts, bool joined = true, int per = 3, int used = 0) {
  return {{"status", "active"}, {"myStatus", joined ? "joined" : "invited"}, {"votesPerParticipant", per},
          {"myVotesUsed", used}, {"candidateIds", {"1", "2", "3", "4"}}, {"counts", std::move(counts)}};
}

TEST(VotingOverlay, WhoGetsABadge) {
  struct Case {
    const char* what;
    json voting;
    std::size_t badges;
    bool clickable;
  };
  // While the vote is active, being able to vote is what gives shapes without votes a badge;
  // otherwise only counted shapes keep one. The third row uses up both of its 2 votes, so just "2"
  // and "3" remain.
  const Case cases[] = {
      {"able to vote: every candidate", active(json::object()), 4, true},
      {"not joined: counts above 0 only", active({{"2", 1}}, false), 1, false},
      {"out of votes", active({{"2", 1}, {"3", 2}}, true, 2, 2), 2, false},
      {"finished", [] { json v = active({{"2", 1}}); v["myFinished"] = true; return v; }(), 1, false},
      {"ended: every candidate, no clicks", {{"status", "ended"}, {"candidateIds", {"1", "2"}}}, 2, false},
      {"numeric ids are ignored", {{"status", "ended"}, {"candidateIds", {1, "2"}}}, 1, false},
      {"twice, or as stable id and local number: one badge",
       {{"status", "ended"}, {"candidateIds", {"1", "1", "+1"}}}, 1, false},
      {"an unknown status", {{"status", "paused"}, {"candidateIds", {"1"}}}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    b.set(c.voting);
    EXPECT_EQ(b.system.badges().size(), c.badges);
    // Clickability is checked on each badge of the row, because it depends on the participant and
    // not on the candidate. For the last row there are no badges, so its flag plays no part.
    for (const auto& [candidate, pair] : b.system.badges())
      EXPECT_EQ(b.world.has<core::ClickAction>(pair.first), c.clickable);
  }
}

TEST(VotingOverlay, ALocalNumberAndANoBoundsCandidate) {
  Board b;
  (void)b.world.remove<core::BoundingBox>(b.shapes[1]);
  // The entity's bits in decimal are a second way to name shape 0. Of the three ids below, "1" and
  // this one meet in a single badge, and "2" gets none because its box was removed.
  const std::string local = std::to_string(b.shapes[0].to_bits());
  b.set({{"status", "ended"}, {"candidateIds", {"1", local, "2"}}});
  EXPECT_EQ(b.system.badges().size(), 1u);
}

TEST(VotingOverlay, BadgeLooks) {
  Board b;
  // The participant can still vote here, so a candidate without votes invites with "+", while one
  // with votes shows its count.
  b.set(active({{"2", 2}}));
  EXPECT_EQ(b.label(0).text, "+");
  EXPECT_EQ(b.label(0).font_size, 20.0f);
  EXPECT_EQ(b.world.get<plugin_shape_element::Fill>(b.badge(0))->color, (plugin_shape_element::Color{1, 1, 1, 1}));
  EXPECT_EQ(b.world.get<core::ClickAction>(b.badge(0))->payload->get(), (json{{"candidate", "1"}}));
  EXPECT_EQ(b.label(1).text, "2");
  // Top-right corner: 7 world units inside both edges at zoom 1.
  const auto* t = b.world.get<core::Transform>(b.badge(0));
  // Shape 0 stands at x 100 with max_x 20, so its right edge is 120. Its top edge is min_y, -10,
  // as y grows downwards; moving inside therefore subtracts in x and adds in y.
  EXPECT_FLOAT_EQ(t->x, 120 - 7);
  EXPECT_FLOAT_EQ(t->y, -10 + 7);

  // The shares below are taken against 4, the count of the third candidate, not against the sum 9.
  // The text colour has to change somewhere between a half and three quarters.
  b.set({{"status", "ended"}, {"candidateIds", {"1", "2", "3"}}, {"counts", {{"1", 2}, {"2", 3}, {"3", 4}}}});
  EXPECT_EQ(b.label(0).color, (std::array<float, 4>{0.2f, 0.15f, 0.1f, 1}));  // 2 of 4: dark
  EXPECT_EQ(b.label(1).color, (std::array<float, 4>{1, 1, 1, 1}));            // 3 of 4: white
  b.set({{"status", "ended"}, {"candidateIds", {"1"}}, {"counts", {{"1", 3.0}}}});
  EXPECT_EQ(b.label(0).text, "0");  // 3.0 is no integer
  EXPECT_EQ(b.world.get<plugin_shape_element::Fill>(b.badge(0))->color, (plugin_shape_element::Color{0.62f, 0.64f, 0.70f, 1}));

  // Three forms of "no vote". Each round first creates a badge and remembers its entity, since the
  // map is empty afterwards and could not show whether the entity was despawned or merely
  // forgotten.
  for (json gone : {json{{"status", "none"}}, json::object(), json(nullptr)}) {
    b.set({{"status", "ended"}, {"candidateIds", {"1"}}});
    const core::Entity badge = b.badge(0);
    b.set(gone);
    EXPECT_TRUE(b.system.badges().empty());
    EXPECT_FALSE(b.world.alive(badge));
  }
}

TEST(VotingOverlay, ZoomMovesBadgesInPlace) {
  Board b;
  b.set(active(json::object()));
  const core::Entity badge = b.badge(0);
  // A zoom change of 0.2 percent is small enough that the badges must not be rewritten. The
  // tracker is reset after the change, so anything it holds later was written by the system.
  b.world.resources().get<core::CameraZoom>()->zoom = 1.002f;
  b.world.tracker() = core::ChangeTracker{};
  b.system.run_once(b.world);
  EXPECT_TRUE(b.world.tracker().change_tracker_is_clean());
  b.world.resources().get<core::CameraZoom>()->zoom = 0.5f;
  b.system.run_once(b.world);
  // The same entity must survive a real zoom change: badges are adjusted, not despawned and
  // spawned again.
  EXPECT_EQ(b.badge(0), badge);
  EXPECT_FLOAT_EQ(b.world.get<core::BoundingBox>(badge)->max_x, 26);  // 52 world units: 26 pixels
  // Sizes in world units grow as the zoom shrinks, which keeps them constant on screen: the font
  // is 20 at zoom 1, and 20 / 0.5 = 40 here.
  EXPECT_EQ(b.label(0).font_size, 40.0f);
}

TEST(VotingOverlay, RemainingVotesSaturate) {
  constexpr auto max64 = std::numeric_limits<std::int64_t>::max();
  constexpr auto min64 = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t per, used;
    std::uint32_t left;
  };
  // The result is clamped to the range of 32 unsigned bits: 1 - 3 gives 0, and 2^32, one more than
  // fits, gives 0xFFFFFFFF. The rows with max64 and min64 have differences that overflow even 64
  // signed bits and must still land on the right end.
  for (const Case& c : {Case{3, 1, 2}, Case{1, 3, 0}, Case{max64, min64, 0xFFFFFFFFu}, Case{min64, max64, 0},
                        Case{std::int64_t{1} << 32, 0, 0xFFFFFFFFu}}) {
    EXPECT_EQ(remaining_votes(c.per, c.used), c.left) << c.per << " - " << c.used;
  }
  const VotingSnapshot s = parse_voting_snapshot(nullptr);
  EXPECT_FALSE(s.active || s.ended);
}

}  // namespace
// A frame that reads the same candidates as the last one leaves everything alone; any change to
// what a badge is made of, marked or not, still reaches the badges.
TEST(VotingOverlay, BadgesFollowEveryChangeAfterSteadyFrames) {
  struct Case {
    const char* what;
    void (*change)(Board&);
    std::size_t badges;
  };
  const Case cases[] = {
      {"moved without a change mark", [](Board& b) { b.world.get_mut<core::Transform>(b.shapes[0])->x += 30; }, 4},
      {"scaled", [](Board& b) { b.world.get_mut<core::Transform>(b.shapes[1])->scale_x = 2; }, 4},
      {"box grown", [](Board& b) { (void)b.world.insert(b.shapes[1], core::BoundingBox{-20, -30, 50, 10}); }, 4},
      {"id bound to another entity",
       [](Board& b) {
         // The old shape stays alive with its components, but id 3 no longer leads to it. The
         // count remaining at 4 shows that its badge went when the new entity got one.
         const core::Entity e = b.world.spawn_empty_entity();
         (void)b.world.insert(e, core::Transform{900, 50, 1, 1, 0});
         (void)b.world.insert(e, core::BoundingBox{-5, -5, 5, 5});
         b.world.bind_stable_id(3, e);
         b.shapes[2] = e;
       },
       4},
      {"box removed", [](Board& b) { (void)b.world.remove<core::BoundingBox>(b.shapes[3]); }, 3},
      {"despawned", [](Board& b) { (void)b.world.world_despawn(b.shapes[2]); }, 3},
      {"nothing", [](Board&) {}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    // Two frames run before the change, one in set() and one here, so the system has already seen
    // unchanged candidates once and the change has to break that steady state.
    b.set(active({{"2", 1}}));
    b.system.run_once(b.world);
    b.world.tracker() = core::ChangeTracker{};
    c.change(b);
    b.system.run_once(b.world);
    ASSERT_EQ(b.system.badges().size(), c.badges);
    for (const auto& [candidate, pair] : b.system.badges()) {
      // Expected places come from the candidate's components as they are now. The scaled shape
      // gives 200 + 20 * 2 - 7 = 233 in x; the newly bound one gives 900 + 5 - 7 = 898 and 50 - 5
      // + 7 = 52.
      const auto& t = *b.world.get<core::Transform>(candidate);
      const auto& box = *b.world.get<core::BoundingBox>(candidate);
      const auto* badge = b.world.get<core::Transform>(pair.first);
      ASSERT_NE(badge, nullptr);
      EXPECT_FLOAT_EQ(badge->x, t.x + box.max_x * t.scale_x - 7);
      EXPECT_FLOAT_EQ(badge->y, t.y + box.min_y * t.scale_y + 7);
    }
    // And the frame after it is steady again.
    b.world.tracker() = core::ChangeTracker{};
    b.system.run_once(b.world);
    EXPECT_TRUE(b.world.tracker().change_tracker_is_clean());
  }
}

}  // namespace tarvel::plugin_voting
