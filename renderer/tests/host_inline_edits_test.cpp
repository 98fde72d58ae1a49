// Inline text edits the select tool folded per entity, committed by the frame
// on an injected clock: held while the element is edited, one commit when the
// edit ends, a quiet edit after the store's window, nothing for a dead entity.

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/yrs_map/mutation_coalesce.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/interaction.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;
namespace ym = core::yrs_map;

// Tests put edits straight into the world's pending store and call frame(), which decides whether
// to hold, commit or drop them. Commits are read from the collected events, and time passes only
// when a test changes now.
class HostInlineEdits : public ::testing::Test {
 protected:
  HostInlineEdits() {
    host.now_ms = [this] { return now; };
    host.event_callback = [this](HostEvent ev) { events.push_back(std::move(ev)); };
    resize_viewport(host, 800, 600, 1.0f, 800, 600);
  }
  // Passes an empty texture view, as only the update work matters here. It leaves the clock alone,
  // so two calls in a row happen at the same instant.
  void frame() { host_frame_update(host, gpu::TextureView{}, 800, 600); }
  Entity box_with_id(std::uint64_t id) {
    const Entity e = testing::spawn_box(host.world, core::Transform{10, 20}, core::BoundingBox{0, 0, 40, 30});
    // Commits name entities by stable id, so the box needs one before its edit can be checked by
    // number.
    host.world.bind_stable_id(id, e);
    return e;
  }
  // Commits are compared with this same JSON, so the component has to pass through the store and
  // the commit unchanged.
  static json text(const std::string& t) { return {{"type", "no-such-kind"}, {"text", t}}; }
  // Keystrokes as the select tool records them: each one's before and after.
  void type(Entity e, const std::string& from, const std::string& word) {
    std::string now_text = from;
    for (char c : word) {
      const std::string next = now_text + c;
      // Each step's before is the previous step's after, an unbroken chain the store can fold: "x"
      // plus "yz" records x to xy, then xy to xyz, and is committed as x to xyz.
      ym::coalesce_entity_edit(host.world, e, text(now_text), text(next));
      now_text = next;
    }
  }
  std::vector<json> commits() const {
    std::vector<json> out;
    for (const auto& ev : events)
      if (ev.name == "world_commit") out.push_back(ev.payload->get());
    return out;
  }
  // Valid only once the store exists in the world's resources, that is after an edit was recorded.
  const ym::PendingEntityEdits& store() { return *host.world.resources().get<ym::PendingEntityEdits>(); }

  testing::HostParts parts;
  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(testing::default_set_with_box(parts));
  CanvasHost& host = *owned_host;
  std::vector<HostEvent> events;
  double now = 1'000'000.0;
};

TEST_F(HostInlineEdits, AnEditedElementCommitsItsKeystrokesOnceWhenEditingEnds) {
  const Entity e = box_with_id(7);
  host.tool_state().add_editing_entity(e);
  type(e, "", "abc");
  frame();
  now += 5000;  // far past the window: an element still being edited holds its entry
  frame();
  EXPECT_TRUE(commits().empty());
  ASSERT_EQ(store().edits.size(), 1u);
  EXPECT_TRUE(store().edits.at(e).held);
  // One per keystroke of "abc", as counted by the last frame.
  EXPECT_EQ(store().edits.at(e).seen_count, 3u);

  (void)host.tool_state().pop_editing_entity();
  now += 16;
  // Only 16 ms after editing ended, so a held entry is committed on the next frame without waiting
  // for the window.
  frame();
  const auto all = commits();
  ASSERT_EQ(all.size(), 1u);
  const json& action = all[0]["actions"][0];
  ASSERT_EQ(action["forward"].size(), 1u);
  EXPECT_EQ(action["forward"][0], (json{{"type", "set_component"}, {"entity", 7}, {"component", text("abc")}}));
  // The inverse keeps the text from before the first keystroke, so one undo takes back the whole
  // word.
  EXPECT_EQ(action["inverse"][0], (json{{"type", "set_component"}, {"entity", 7}, {"component", text("")}}));
  EXPECT_TRUE(store().edits.empty());
  ASSERT_EQ(host.undo_stack.size(), 1u);
  frame();
  EXPECT_EQ(commits().size(), 1u) << "committed once";
}

// The bound is inclusive: 799 ms of quiet still waits, 800 ms commits. A window of 0 or -1 falls
// back to 800.
TEST_F(HostInlineEdits, AQuietEditOutsideEditingCommitsAfterTheWindow) {
  struct Case {
    const char* name;
    double window;       // the store's window; 0 or less means 800
    double quiet_ms;     // after the last keystroke
    bool committed;
  };
  const Case cases[] = {
      {"just before the window", 800, 799, false},
      {"at the window", 800, 800, true},
      {"a shorter window", 100, 100, true},
      {"no window: 800", 0, 799, false},
      {"no window: 800, reached", -1, 800, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Events and the pending store are emptied so that no case sees another's edits; the clock
    // simply runs on, since only differences count.
    events.clear();
    (void)host.world.resources().take<ym::PendingEntityEdits>();
    const Entity e = box_with_id(7);
    type(e, "x", "yz");
    // Set after typing, because the store was taken away above and the first recorded edit creates
    // it again.
    host.world.resources().get<ym::PendingEntityEdits>()->window = c.window;
    // Cleared first, so that a true value afterwards must come from the frame.
    host.redraw_requested = false;
    frame();  // sees the edits: the quiet time starts now
    EXPECT_TRUE(host.redraw_requested) << "frames keep coming while an edit waits";
    now += c.quiet_ms;
    frame();
    EXPECT_EQ(commits().size(), c.committed ? 1u : 0u);
    if (c.committed) {
      EXPECT_EQ(commits()[0]["actions"][0]["forward"][0]["component"], text("xyz"));
      EXPECT_EQ(commits()[0]["actions"][0]["inverse"][0]["component"], text("x"));
    }
    (void)host.world.world_despawn(e);
  }
}

TEST_F(HostInlineEdits, AKeystrokeRestartsTheQuietTime) {
  const Entity e = box_with_id(7);
  type(e, "", "a");
  frame();
  now += 700;
  type(e, "a", "b");
  frame();
  now += 700;  // 1400 ms after the first keystroke, 700 after the last
  frame();
  EXPECT_TRUE(commits().empty());
  // Now 800 ms since the frame that saw the second keystroke, so the window is reached, and both
  // keystrokes go out as one commit.
  now += 100;
  frame();
  ASSERT_EQ(commits().size(), 1u);
  EXPECT_EQ(commits()[0]["actions"][0]["inverse"][0]["component"], text(""));
  EXPECT_EQ(commits()[0]["actions"][0]["forward"][0]["component"], text("ab"));
}

TEST_F(HostInlineEdits, ATextChildOfTheEditedElementIsHeldWithIt) {
  const Entity owner = box_with_id(7);
  const Entity label = box_with_id(8);
  (void)host.world.insert(label, core::Parent{owner});
  // Only the owner is marked as edited; the label's entry has to be held through its Parent link.
  host.tool_state().add_editing_entity(owner);
  type(label, "", "hi");
  now += 2000;
  frame();
  EXPECT_TRUE(commits().empty());
  (void)host.tool_state().pop_editing_entity();
  // The clock has not moved since the last frame, so no quiet time can have run out; the commit
  // comes from the hold ending.
  frame();
  ASSERT_EQ(commits().size(), 1u);
  EXPECT_EQ(commits()[0]["actions"][0]["forward"][0]["entity"], 8);
}

// The two edits fold to an entry whose before and after are both empty text. It is dropped from
// the store without a commit or an undo entry.
TEST_F(HostInlineEdits, ARunThatEndsWhereItBeganCommitsNothing) {
  const Entity e = box_with_id(7);
  host.tool_state().add_editing_entity(e);
  ym::coalesce_entity_edit(host.world, e, text(""), text("a"));
  ym::coalesce_entity_edit(host.world, e, text("a"), text(""));  // Backspace
  frame();
  (void)host.tool_state().pop_editing_entity();
  frame();
  EXPECT_TRUE(commits().empty());
  EXPECT_TRUE(store().edits.empty());
  EXPECT_TRUE(host.undo_stack.empty());
}

TEST_F(HostInlineEdits, AnEntityDespawnedWhileItsEditWaitsCommitsNothing) {
  const Entity e = box_with_id(7);
  host.tool_state().add_editing_entity(e);
  type(e, "", "gone");
  // Lets a frame see the entry as held before the entity goes, so the next frame has to end the
  // hold for an entity that is already dead.
  frame();
  (void)host.tool_state().pop_editing_entity();
  (void)host.world.world_despawn(e);
  frame();
  EXPECT_TRUE(commits().empty());
  // The entry is removed and not kept for a later frame, where its entity could never come back to
  // be committed.
  EXPECT_TRUE(store().edits.empty());
  EXPECT_TRUE(host.undo_stack.empty());
}

}  // namespace
}  // namespace tarvel::renderer
