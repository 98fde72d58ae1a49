/*
 * Replays undo and redo entries against a real host with styled boxes, then checks the resulting
 * world, the world_commit payloads, the two stacks and the logged warnings. Content arrives
 * through paste(), which applies a tool response and leaves an undo entry. Recorded entries are
 * then replayed with step(), while malformed or hand-written ones go straight to
 * apply_history_step. The fixture collects delivered events and warnings, and the tests read the
 * newest commit from there.
 */
#include <gtest/gtest.h>

#include "host_box_style.hpp"
#include "host_history_steps.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/history.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/tool_response.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;
using core::YrsMutation;

class HostHistory : public ::testing::Test {
 protected:
  HostHistory() {
    host.client_ids.set_client_ordinal(3);
    host.event_callback = [this](HostEvent e) { delivered.push_back(std::move(e)); };
    // Keeps warnings only, stored as "target: message"; the tests match on that prefix, so its
    // form has to stay in step with their expected strings.
    previous_sink = utils::set_log_sink([this](utils::LogLevel level, std::string_view target, std::string_view m) {
      if (level == utils::LogLevel::Warn) warnings.push_back(std::string(target) + ": " + std::string(m));
    });
  }
  // The installed sink captures this fixture. Putting the previous one back in the destructor body
  // removes it before the warnings vector is destroyed.
  ~HostHistory() override { utils::set_log_sink(previous_sink); }

  bool step(bool undo) { return testing::step_host_history(host, undo); }
  // Each inner list of groups holds indices into boxes. Every spawn is marked selected, so tests
  // can find what was pasted through the tool state's selection.
  void paste(std::vector<json> boxes, std::vector<std::vector<std::size_t>> groups = {}) {
    core::ToolResponse r;
    for (auto& b : boxes) {
      core::PasteSpawn s;
      for (auto& c : b) s.components.emplace_back(c);
      s.select = true;
      r.paste_entities.push_back(std::move(s));
    }
    r.paste_groups = std::move(groups);
    host_apply_tool_response(host, std::move(r));
    // Delivers what the paste queued, so the tests start from an empty queue and can tell later
    // commits from this one.
    flush_host_events(host);
  }
  // Searches from the newest event back, so after a step it finds that step's commit and not the
  // paste's. The result is JSON null when no commit was delivered.
  json last_commit() const {
    for (auto it = delivered.rbegin(); it != delivered.rend(); ++it)
      if (it->name == "world_commit") return it->payload->get();
    return nullptr;
  }
  std::vector<std::string> first_kinds(const json& commit) const {
    std::vector<std::string> kinds;
    for (const auto& a : commit["actions"]) kinds.push_back(a["forward"].empty() ? "" : a["forward"][0]["type"]);
    return kinds;
  }
  // Dereferences the lookup unchecked: the id must resolve, so use it only after a successful step
  // or behind a resolve_entity test.
  Entity by_id(std::uint64_t id) const { return *host.world.resolve_entity(id); }

  // Declared before owned_host because the host is built from it; members are destroyed in reverse
  // order, so parts also outlives the host.
  testing::HostParts parts;
  std::unique_ptr<CanvasHost> owned_host = testing::styled_box_host(parts);
  CanvasHost& host = *owned_host;
  std::vector<HostEvent> delivered;
  std::vector<std::string> warnings;
  utils::LogSink previous_sink;
};

// Undo walks a grouped paste from its last action: the group goes first,
// then the second element, then the first; redo rebuilds them in order.
TEST_F(HostHistory, UndoAndRedoOfAGroupedPaste) {
  paste({testing::box_components(0, 0), testing::box_components(30, 0)}, {{0, 1}});
  ASSERT_EQ(host.undo_stack.size(), 1u);
  // With a group in the paste, the first selected entity is the group and not a box, as the
  // GroupMembers read below requires.
  const Entity g = host.tool_state().selection.at(0);
  const auto members = host.world.get<core::GroupMembers>(g)->members;
  // Stable ids are taken before the undo because the entity handles die with it; redo brings the
  // elements back under the same ids. The order is first box, second box, group.
  const auto ids = std::vector{*host.world.entity_stable_id(members[0]), *host.world.entity_stable_id(members[1]),
                               *host.world.entity_stable_id(g)};

  ASSERT_TRUE(step(true));
  const json undone = last_commit();
  ASSERT_EQ(undone["actions"].size(), 3u);
  std::vector<std::string> group_undo;
  for (const auto& c : undone["actions"][0]["forward"]) group_undo.push_back(c["type"]);
  EXPECT_EQ(group_undo, (std::vector<std::string>{"remove_component", "remove_component", "despawn"}));
  EXPECT_EQ(undone["actions"][1]["forward"][0]["entity"], ids[1]);
  EXPECT_EQ(undone["actions"][2]["forward"][0]["entity"], ids[0]);
  // An id passes if it no longer resolves or resolves to a dead entity. The && keeps by_id from
  // dereferencing an empty lookup.
  for (auto id : ids) EXPECT_FALSE(host.world.resolve_entity(id) && host.world.alive(by_id(id)));
  EXPECT_EQ(host.undo_stack.size(), 0u) << "a replayed commit is not recorded";
  EXPECT_EQ(host.redo_stack.size(), 1u);
  EXPECT_TRUE(host.tool_state().selection.empty()) << "dead entities leave the selection";
  EXPECT_TRUE(host.world.tracker().everything_changed);

  ASSERT_TRUE(step(false));
  EXPECT_EQ(host.redo_stack.size(), 0u);
  EXPECT_EQ(host.undo_stack.size(), 1u);
  // Looked up again by id, since the handles in g and members belong to the entities that were
  // despawned.
  const Entity g2 = by_id(ids[2]);
  ASSERT_TRUE(host.world.has<core::Group>(g2));
  // The member order must survive the round trip, and both directions of the link are checked: the
  // group's list and the member's back reference.
  EXPECT_EQ(host.world.get<core::GroupMembers>(g2)->members, (std::vector<Entity>{by_id(ids[0]), by_id(ids[1])}));
  EXPECT_EQ(host.world.get<core::GroupMember>(by_id(ids[1]))->group, g2);
  EXPECT_EQ(host.world.get<testing::BoxStyle>(by_id(ids[0]))->fill, "white");
}

// A paste's actions carry "ops" but no "inverse_ops": undo takes the command
// path (the queue derives the delete), redo the stored operations.
TEST_F(HostHistory, PathsByWhatTheEntryCarries) {
  paste({testing::box_components(0, 0)});
  const json recorded = host.undo_stack.back().get();
  ASSERT_TRUE(recorded[0].contains("ops"));
  ASSERT_FALSE(recorded[0].contains("inverse_ops"));
  const std::uint64_t id = recorded[0]["forward"][0]["entity"];

  ASSERT_TRUE(step(true));
  const json undone = last_commit();
  // The recorded action had no inverse operations, so this delete can only come from the despawn
  // command that undo ran.
  EXPECT_EQ(undone["ops"], (json::array({{{"op", "delete"}, {"entity", id}}})));
  // The commit of an undo carries its own inverse, here the spawn that would bring the box back.
  EXPECT_EQ(undone["actions"][0]["inverse"][0]["type"], "spawn");

  ASSERT_TRUE(step(false));
  EXPECT_EQ(last_commit()["ops"], recorded[0]["ops"]) << "redo sends the stored operations";
  EXPECT_TRUE(host.world.alive(by_id(id)));
}

TEST_F(HostHistory, PropertyPatchUndoesThroughItsInverseOperations) {
  paste({testing::box_components(0, 0)});
  const Entity box = host.tool_state().selection.at(0);
  apply_plugin_command(host, "style", std::vector{box}, json{{"fill", "red"}});
  // One entry from the paste and one from the style patch, so two undos are needed to empty the
  // stack.
  ASSERT_EQ(host.undo_stack.size(), 2u);
  ASSERT_TRUE(host.undo_stack.back().get()[0].contains("inverse_ops"));
  ASSERT_TRUE(step(true));
  EXPECT_EQ(host.world.get<testing::BoxStyle>(box)->fill, "white");
  ASSERT_TRUE(step(false));
  EXPECT_EQ(host.world.get<testing::BoxStyle>(box)->fill, "red");
  // The first undo takes back the patch, the second the paste, which is why the box is dead
  // afterwards.
  ASSERT_TRUE(step(true));
  ASSERT_TRUE(step(true));
  EXPECT_FALSE(host.world.alive(box));
  EXPECT_FALSE(step(true)) << "an empty stack does nothing";
}

// Seven mutations give four commands. The create and its two fields merge into one spawn, the
// field for 77 is dropped because no entity has that id, and the three for the old box map one to
// one. The spawn comes first although a change to the old box precedes it in the list.
TEST_F(HostHistory, MutationsBecomeCommandsWithSpawnsFirst) {
  paste({testing::box_components(0, 0)});
  const std::uint64_t old = *host.world.entity_stable_id(host.tool_state().selection.at(0));
  const std::uint64_t fresh = (std::uint64_t{1} << 32) + 999'999;
  const std::vector<YrsMutation> mutations{
      YrsMutation::set_field(old, "box.style", "fill", "blue"),
      YrsMutation::set_field(77, "box.style", "fill", "ignored"),
      YrsMutation::create(fresh),
      YrsMutation::set_field(fresh, "box.style", "fill", "green"),
      YrsMutation::set_field(fresh, "box.style", "zIndex", 4),
      YrsMutation::remove_component(old, "bounds"),
      YrsMutation::delete_entity(old),
  };
  const auto commands = history_commands_from_mutations(host, *host.component_registry, mutations);
  std::vector<json> as_json;
  for (const auto& c : commands) as_json.push_back(core::world_command_to_json_value(c));
  ASSERT_EQ(as_json.size(), 4u);
  EXPECT_EQ(as_json[0], (json{{"type", "spawn"},
                              {"entity", fresh},
                              {"components", json::array({{{"type", "box.style"}, {"fill", "green"}, {"zIndex", 4}}})}}));
  EXPECT_EQ(as_json[1]["type"], "set_component");
  // A field mutation becomes a whole component: fill is the new "blue", while zIndex 0 is filled
  // in from the box's present state.
  EXPECT_EQ(as_json[1]["component"], (json{{"type", "box.style"}, {"fill", "blue"}, {"zIndex", 0}}))
      << "the current component with the field changed";
  EXPECT_EQ(as_json[2], (json{{"type", "remove_component"}, {"entity", old}, {"component_type", "bounds"}}));
  EXPECT_EQ(as_json[3], (json{{"type", "despawn"}, {"entity", old}}));
}

TEST_F(HostHistory, EntriesThatCannotBeApplied) {
  paste({testing::box_components(0, 0)});
  const std::size_t delivered_before = delivered.size();
  EXPECT_FALSE(apply_history_step(host, json{{"forward", json::array()}}, true)) << "not an array";
  EXPECT_FALSE(apply_history_step(host, json::array({json{{"nothing", 1}}}), true)) << "no list to replay";
  EXPECT_FALSE(apply_history_step(host, json::array({json{{"inverse_ops", json::array({{{"op", "bogus"}}})}}}), true));
  // Only the unreadable operation list warns; the entry of the wrong shape and the action without
  // a list are refused silently.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("tarvel_renderer::host::history: undo/redo: deserialize inverse_ops failed: "))
      << warnings[0];
  EXPECT_EQ(delivered.size(), delivered_before);
  EXPECT_TRUE(host.queued_events().empty());
}

// An action whose commands cannot be read is not applied, so it is not
// reported either: the document must not receive what the world never did.
TEST_F(HostHistory, UnreadableCommandListIsNotReported) {
  paste({testing::box_components(0, 0)});
  const std::uint64_t id = *host.world.entity_stable_id(host.tool_state().selection.at(0));
  // Undo starts from the last action, so the unreadable "explode" list is met first and the pink
  // change must still run after it.
  const json entry = json::array({
      json{{"forward", json::array()}, {"inverse", json::array({{{"type", "set_component"}, {"entity", id},
                                                                 {"component", {{"type", "box.style"}, {"fill", "pink"}}}}})}},
      json{{"forward", json::array()}, {"inverse", json::array({{{"type", "explode"}}})}},
  });
  // One applied action is enough for the step to count as applied.
  ASSERT_TRUE(apply_history_step(host, entry, true));
  EXPECT_EQ(host.world.get<testing::BoxStyle>(by_id(id))->fill, "pink");
  EXPECT_EQ(last_commit()["actions"].size(), 1u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("tarvel_renderer::host::history: undo/redo: deserialize inverse failed: "));
}

TEST_F(HostHistory, AFailedCommandIsLoggedAndTheRestRuns) {
  paste({testing::box_components(0, 0)});
  const std::uint64_t id = *host.world.entity_stable_id(host.tool_state().selection.at(0));
  // Both commands sit in one action. The first reads as a command but fails when applied, because
  // fill is a number; the second must still run.
  const json entry = json::array({json{{"inverse", json::array({
                                           {{"type", "set_component"}, {"entity", id}, {"component", {{"type", "box.style"}, {"fill", 1}}}},
                                           {{"type", "set_component"}, {"entity", id}, {"component", {{"type", "box.style"}, {"fill", "teal"}}}},
                                       })}}});
  ASSERT_TRUE(apply_history_step(host, entry, true));
  EXPECT_EQ(host.world.get<testing::BoxStyle>(by_id(id))->fill, "teal");
  ASSERT_EQ(warnings.size(), 1u);
  // The prefix differs from the one for unreadable lists: here the failure comes from applying a
  // command, not from parsing it.
  EXPECT_TRUE(warnings[0].starts_with("tarvel_renderer::host::history: undo/redo apply failed: ")) << warnings[0];
}

}  // namespace
}  // namespace tarvel::renderer
