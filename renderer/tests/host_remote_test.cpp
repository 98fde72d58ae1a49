/*
 * Checks how collaborators' pointers and the elements they hold turn into events in the host's
 * queue. A test writes remote_previews or the RemoteLocks resource, calls update_remote_cursors or
 * apply_remote_locks with a time, and gets back whether something was published; the newest
 * payload is then read by event name. Both calls depend on what was published before, so the order
 * of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "host_fixture.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/remote.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "host/internals.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;

class RemotePresence : public ::testing::Test {
 protected:
  RemotePresence() {
    resize_viewport(host, 800, 600, 1, 800, 600);
    internals(host).event_queue.clear();
  }
  void pointer(const std::string& user, std::string name, float x, float y) {
    host.remote_previews[user] = RemotePreview{std::move(name), json{{"cursor", {{"x", x}, {"y", y}}}}};
  }
  // Searches from the newest event back, since a test may have queued several under one name.
  // Without a match the result is JSON null, whose size is 0.
  json last(std::string_view name) const {
    for (auto it = host.queued_events().rbegin(); it != host.queued_events().rend(); ++it) {
      if (it->name == name) return it->payload->get();
    }
    return nullptr;
  }
  // Declared before owned_host, which is built with it; members are destroyed in reverse order, so
  // parts outlives the host.
  testing::HostParts parts;
  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(testing::default_set_with_box(parts));
  CanvasHost& host = *owned_host;
};

TEST_F(RemotePresence, BadgeWidthsCountCharacters) {
  struct Case {
    std::string name;
    double width;
  };
  // Both ten-letter names expect 95 although the Cyrillic one takes 20 bytes in UTF-8, so counting
  // bytes would fail here.
  const std::vector<Case> cases{{std::string(30, 'a'), 200}, {"", 60}, {"Bob", 60}, {"Александра", 95}, {"Alexandra1", 95}};
  for (const auto& c : cases) {
    host.remote_previews.clear();
    internals(host).last_cursor_key.clear();  // the key leaves names out, so equal widths would publish nothing
    pointer("u", c.name, 0, 0);
    ASSERT_TRUE(update_remote_cursors(host, 1000, 0)) << c.name;
    const json list = last("remote_cursors");
    EXPECT_EQ(list[0]["badge_width"], c.width) << c.name;
    EXPECT_EQ(list[0]["display_name"], c.name.empty() ? "User" : c.name);
  }
}

TEST_F(RemotePresence, BadgesAvoidEachOther) {
  const double pi = std::numbers::pi;
  for (int i = 0; i < 5; ++i) pointer("u" + std::to_string(i), "N", 0, 0);
  ASSERT_TRUE(update_remote_cursors(host, 0, 0));
  const json list = last("remote_cursors");
  ASSERT_EQ(list.size(), 5u);
  // The first four badges take -30, 30, -150 and 150 degrees; the fifth finds each direction taken
  // and gets the first again.
  const double expected[] = {-pi / 6, pi / 6, -5 * pi / 6, 5 * pi / 6, -pi / 6};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(list[i]["arrow_rotation"].get<double>(), expected[i], 1e-6) << i;
  EXPECT_NEAR(list[0]["badge_offset_x"].get<double>(), 8 + 30, 1e-4);
  EXPECT_NEAR(list[0]["badge_offset_y"].get<double>(), 22, 1e-4);
  // Same pointers again: nothing new to say.
  EXPECT_FALSE(update_remote_cursors(host, 10000, 0));
}

TEST_F(RemotePresence, MarginIntervalAndSwitchingOff) {
  // The camera centre is (0, 0): screen x = 400 + world x.
  pointer("near", "A", -608, 0);
  // This lands on screen x -209 and is dropped, while -608 lands on -208 and is kept.
  pointer("far", "B", -609, 0);
  ASSERT_TRUE(update_remote_cursors(host, 100, 33));
  const json list = last("remote_cursors");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["user_id"], "near");
  const std::string color = list[0]["color_hex"];
  EXPECT_EQ(color, color_hex(user_color("near")));

  pointer("near", "A", -500, 0);
  EXPECT_FALSE(update_remote_cursors(host, 120, 33)) << "inside the minimum interval";
  // 40 after the publish at 100, so past the interval of 33. The refused call at 120 must not
  // restart the interval, which would leave only 20, nor swallow the move.
  EXPECT_TRUE(update_remote_cursors(host, 140, 33));

  internals(host).event_queue.clear();
  set_remote_cursors_visible(host, false);
  EXPECT_TRUE(host.queued_events().empty()) << "flushed";
  EXPECT_FALSE(internals(host).cursors_shown);
  EXPECT_FALSE(update_remote_cursors(host, 500, 0)) << "one empty list, then nothing";
}

TEST_F(RemotePresence, LockFramesNameStableIdsAndSkipCoveredMembers) {
  const Entity group = testing::spawn_box(host.world, core::Transform{0, 0}, core::BoundingBox{0, 0, 100, 100});
  const Entity member = testing::spawn_box(host.world, core::Transform{10, 10}, core::BoundingBox{0, 0, 10, 10});
  (void)host.world.insert(member, core::Parent{group});
  const Entity other = testing::spawn_box(host.world, core::Transform{200, 0}, core::BoundingBox{0, 0, 20, 30});
  host.world.bind_stable_id(4242, other);
  // Only bob gets a preview, so amy's frame falls back to the name User.
  host.remote_previews["bob"] = RemotePreview{"Bob", json::object()};
  auto& locks = host.world.resources().insert(RemoteLocks{});
  locks.holders = {{group, "bob"}, {member, "bob"}, {other, "amy"}};

  ASSERT_TRUE(apply_remote_locks(host, 10));
  const json frames = last("remote_locks");
  ASSERT_EQ(frames.size(), 2u) << "the member is covered by its parent's frame";
  EXPECT_EQ(frames[0]["entity"], group.to_bits());
  EXPECT_EQ(frames[0]["display_name"], "Bob");
  // A collaborator knows the element by its stable id, as an integer.
  EXPECT_TRUE(frames[1]["entity"].is_number_unsigned());
  EXPECT_EQ(frames[1]["entity"], 4242u);
  EXPECT_EQ(frames[1]["display_name"], "User");
  EXPECT_EQ(frames[1]["ww"], 20.0);
  EXPECT_FALSE(apply_remote_locks(host, 20)) << "unchanged locks are queued once";

  // A collaborator's drag moves the frame with the preview.
  internals(host).applied_remote_transforms[other] = core::Transform{250, 5};
  // The holders are unchanged, so this publishes only because the frame's position counts as a
  // change too.
  ASSERT_TRUE(apply_remote_locks(host, 30));
  EXPECT_EQ(last("remote_locks")[1]["wx"], 250.0);

  locks.holders.clear();
  ASSERT_TRUE(apply_remote_locks(host, 40));
  EXPECT_EQ(last("remote_locks"), json::array());
  EXPECT_FALSE(apply_remote_locks(host, 50));
}

}  // namespace
}  // namespace tarvel::renderer
