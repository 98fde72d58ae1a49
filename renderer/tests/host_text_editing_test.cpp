/*
 * Follows typed text from apply_text_editing_command through an element's behaviour into a world
 * commit, and checks the stable ids given to spawns still waiting in PendingCommands. A test
 * behaviour appends the text to a box's fill and reports whether it changed anything; with a
 * component registry present, such a change leads to one commit with forward and inverse commands
 * and an op for the changed field. The fixture collects the delivered events, from which commits()
 * picks the payloads.
 */
#include <gtest/gtest.h>

#include "host_box_style.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/renderer/host/selection.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;

// A box whose "fill" is its text: typed text is appended, "" changes nothing.
class TypingBehavior : public core::ElementBehavior {
 public:
  bool insert_text(core::World&, Entity, std::optional<std::string>) const override { return true; }
  bool text_command(core::World& world, Entity e, std::string_view text) const override {
    auto* style = world.get_mut<testing::BoxStyle>(e);
    if (!style || text.empty()) return false;
    style->fill += text;
    return true;
  }
};

class HostTextEditing : public ::testing::Test {
 protected:
  HostTextEditing() {
    // Placed at the front so that it comes before the behaviours already registered. The predicate
    // limits it to entities with a BoxStyle; a plain box falls to the default behaviour.
    host.plugin_set()->element_behaviors.insert(host.plugin_set()->element_behaviors.begin(),
                                              {[](const core::World& w, Entity e) { return w.has<testing::BoxStyle>(e); },
                                               std::make_shared<TypingBehavior>()});
    host.client_ids.set_client_ordinal(2);
    host.event_callback = [this](HostEvent e) { delivered.push_back(std::move(e)); };
  }
  Entity styled_box(const char* fill) {
    const Entity e = host.world.spawn_empty_entity();
    for (const auto& c : testing::box_components(0, 0, fill)) {
      EXPECT_TRUE(core::insert_component_json(*host.component_registry, host.world, e, c));
    }
    // The commit's op names the element by its stable id, so the box gets one before text is typed
    // into it.
    ensure_entity_stable_id(host, e);
    return e;
  }
  std::vector<json> commits() const {
    std::vector<json> out;
    for (const auto& e : delivered)
      if (e.name == "world_commit") out.push_back(e.payload->get());
    return out;
  }
  testing::HostParts parts;
  std::unique_ptr<CanvasHost> owned_host = testing::styled_box_host(parts);
  CanvasHost& host = *owned_host;
  std::vector<HostEvent> delivered;
};

TEST_F(HostTextEditing, TypedTextGoesToTheLastEditedElementAsACommit) {
  const Entity first = styled_box("a");
  const Entity second = styled_box("b");
  // The last entry of the editing list receives the text: b becomes bc while a stays. The inverse
  // command carries the value from before the edit.
  host.tool_state().editing = {first, second};
  host.redraw_requested = false;
  ASSERT_TRUE(apply_text_editing_command(host, "c"));
  EXPECT_EQ(host.world.get<testing::BoxStyle>(second)->fill, "bc");
  EXPECT_EQ(host.world.get<testing::BoxStyle>(first)->fill, "a");
  EXPECT_TRUE(host.queued_events().empty()) << "flushed at once";
  const auto sent = commits();
  ASSERT_EQ(sent.size(), 1u);
  const json& action = sent[0]["actions"][0];
  EXPECT_EQ(action["forward"][0]["component"]["fill"], "bc");
  EXPECT_EQ(action["inverse"][0]["component"]["fill"], "b");
  EXPECT_EQ(sent[0]["ops"], (json::array({{{"op", "set_field"}, {"entity", *host.world.entity_stable_id(second)},
                                           {"component", "box.style"}, {"field", "fill"}, {"value", "bc"}}})));
  EXPECT_TRUE(host.redraw_requested);
  EXPECT_TRUE(host.tool_state().changed);
}

TEST_F(HostTextEditing, NothingToEditOrNothingChanged) {
  EXPECT_FALSE(apply_text_editing_command(host, "x")) << "empty editing list";
  const Entity box = styled_box("a");
  host.tool_state().editing = {box};
  EXPECT_FALSE(apply_text_editing_command(host, "")) << "the element reports no change";
  const Entity plain = testing::spawn_box(host.world, core::Transform{}, core::BoundingBox{0, 0, 1, 1});
  host.tool_state().editing = {plain};
  EXPECT_FALSE(apply_text_editing_command(host, "x")) << "the default behaviour changes nothing";
  EXPECT_TRUE(commits().empty());
}

TEST_F(HostTextEditing, WithoutARegistryTheTextChangesButNothingIsCommitted) {
  const Entity box = styled_box("a");
  // The behaviour edits the world without the registry, so the call still returns true; that
  // result speaks of the text and does not promise a commit.
  host.component_registry = nullptr;
  host.tool_state().editing = {box};
  ASSERT_TRUE(apply_text_editing_command(host, "z"));
  EXPECT_EQ(host.world.get<testing::BoxStyle>(box)->fill, "az");
  EXPECT_TRUE(commits().empty());
}

TEST_F(HostTextEditing, PendingSpawnsGetStableIds) {
  const Entity local = host.world.spawn_empty_entity();
  const Entity dead = host.world.spawn_empty_entity();
  (void)host.world.world_despawn(dead);
  // A stable id that also reads as the bits of a live local entity names its
  // own element: the other entity must not get an id from it.
  const Entity shadow = host.world.spawn_empty_entity();
  const Entity bound = host.world.spawn_empty_entity();
  host.world.bind_stable_id(shadow.to_bits(), bound);
  auto spawn = [](std::uint64_t v) { return json{{"type", "spawn"}, {"entity", v}, {"components", json::array()}}; };
  core::PendingCommands pending;
  // Local entities are named by their raw bits, a plain number just like a stable id. local is
  // alive and gets an id; dead gets none, whether a forward or an inverse list names it. The
  // despawn entry puts a command of another type among the spawns.
  pending.items.push_back(json{{"forward", json::array({spawn(local.to_bits()), spawn(shadow.to_bits()),
                                                        spawn(dead.to_bits()), {{"type", "despawn"}, {"entity", 5}}})}});
  pending.items.push_back(json{{"inverse", json::array({spawn(dead.to_bits())})}});
  host.world.resources().insert(std::move(pending));
  assign_ids_to_pending_spawns(host);
  EXPECT_TRUE(host.world.entity_stable_id(local));
  EXPECT_FALSE(host.world.entity_stable_id(shadow));
  EXPECT_EQ(host.world.entity_stable_id(bound), shadow.to_bits());
  EXPECT_FALSE(host.world.entity_stable_id(dead));
}

}  // namespace
}  // namespace tarvel::renderer
