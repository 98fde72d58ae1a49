/*
 * Exercises host_apply_tool_response, which turns a core::ToolResponse into changes of the world,
 * the tool state and the event queue. A test fills a response with commands, paste records,
 * groups, host events, a next tool or a zoom target, applies it, and then compares entity
 * components, selection and overlays, and the queued events. The world_commit event matters most:
 * its actions pair the forward commands with the inverse ones that undo them. World, tool state
 * and queue persist across responses on one host, so a test that queues events during its setup
 * has to clear them before the response it wants to observe.
 */
#include <gtest/gtest.h>

#include <limits>

#include "host_box_style.hpp"
#include "tarvel/ecs/first_generation.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/host/tool_response.hpp"
#include "tarvel/utils/log.hpp"
#include "host/internals.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;
using WC = core::WorldCommand;

// Connectors are selected without a frame overlay.
class WireBehavior : public core::ElementBehavior {
 public:
  bool is_connector() const override { return true; }
};

// Gives each test a host with two tools, select active, an empty event queue and captured error
// logs. Helpers on it read the fixture's own host; a test that builds another host has to query
// that one itself.
class HostToolResponse : public ::testing::Test {
 protected:
  HostToolResponse() {
    // Makes an element a connector when its entity type is named "wire". The null check matters
    // because the predicate can be asked about entities that have no EntityType. The entry is
    // inserted ahead of the behaviors the set already holds.
    host.plugin_set()->element_behaviors.insert(
        host.plugin_set()->element_behaviors.begin(),
        {[](const core::World& w, Entity e) {
           const auto* t = w.get<core::EntityType>(e);
           return t && t->name == "wire";
         },
         std::make_shared<WireBehavior>()});
    host.tool_manager.register_tool(std::make_unique<scene::OptionTool>(scene::ToolSpec{"select", "", {}, {}}));
    host.tool_manager.register_tool(std::make_unique<scene::OptionTool>(scene::ToolSpec{"marker-test", "", {}, {}}));
    host.tool_manager.set_active_tool_default("select", host.world, host.behaviors());
    // Reports select during setup, so that a later response does not add a "tool" event for it;
    // tests that compare the whole queue depend on this. The clear that follows drops whatever the
    // setup itself queued.
    emit_active_tool(host);
    internals(host).event_queue.clear();
    host.client_ids.set_client_ordinal(3);
    host.event_callback = [this](HostEvent e) { delivered.push_back(std::move(e)); };
    // Keeps error-level messages as "target: message" and drops the other levels. The sink
    // captures this fixture, so the destructor must put the previous one back before `errors` goes
    // away.
    previous_sink = utils::set_log_sink([this](utils::LogLevel level, std::string_view target, std::string_view m) {
      if (level == utils::LogLevel::Error) errors.push_back(std::string(target) + ": " + std::string(m));
    });
  }
  ~HostToolResponse() override { utils::set_log_sink(previous_sink); }

  // Builds one paste record from a JSON array with one object per component. The source id is what
  // other records refer to when they name a leader or parent; without it the record cannot be a
  // target. By default the pasted element is selected but not edited.
  static core::PasteSpawn record(json components, std::optional<std::uint64_t> source = {}, bool select = true,
                                 bool edit = false) {
    core::PasteSpawn r;
    r.source_id = source;
    for (auto& c : components) r.components.emplace_back(std::move(c));
    r.select = select;
    r.edit = edit;
    return r;
  }
  // A box the board already has, with its z.
  Entity board_box(std::int32_t z) {
    // Writes the components straight into the world instead of going through a tool response, so
    // the box does not appear in a later commit. The z is placed in the first component's zIndex.
    const Entity e = host.world.spawn_empty_entity();
    auto components = testing::box_components(0, 0);
    components[0]["zIndex"] = z;
    for (const auto& c : components) EXPECT_TRUE(core::insert_component_json(*host.component_registry, host.world, e, c));
    return e;
  }
  // Lists names in queue order, so comparing the result checks both the order and the absence of
  // extra events.
  std::vector<std::string> queued_names() const {
    std::vector<std::string> names;
    for (const auto& e : host.queued_events()) names.push_back(e.name);
    return names;
  }
  // Returns the payload of the first queued world_commit, or a JSON null when there is none. It
  // has to be read before the queue is flushed or cleared.
  json queued_commit() const {
    for (const auto& e : host.queued_events())
      if (e.name == "world_commit") return e.payload->get();
    return nullptr;
  }
  // A missing ZIndex gives nullopt, so comparing with a number fails the check instead of
  // dereferencing null.
  std::optional<std::int32_t> z_of(Entity e) const {
    const auto* z = host.world.get<core::ZIndex>(e);
    return z ? std::optional(z->z) : std::nullopt;
  }
  // Counts by probing indices 0 to 255 with the first three generations. Entities outside that
  // range are not seen, so it suits small test worlds, and tests compare the count before and
  // after instead of relying on an absolute number.
  std::size_t live_entities() {
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < 256; ++i) {
      for (std::uint32_t g = ecs::kFirstGeneration; g < ecs::kFirstGeneration + 3; ++g) {
        n += host.world.alive(Entity(i, g));
      }
    }
    return n;
  }

  // The order of the next three members matters: the host is built from `parts`, and the reference
  // is bound to the host. Destruction runs in reverse, so `parts` outlives the host.
  testing::HostParts parts;
  std::unique_ptr<CanvasHost> owned_host = testing::styled_box_host(parts);
  CanvasHost& host = *owned_host;
  std::vector<HostEvent> delivered;
  std::vector<std::string> errors;
  utils::LogSink previous_sink;
};

// Three records with sources 100, 101 and 102 are pasted. The second names 100 as leader and as
// parent, and both must end up pointing at the new entity. The third names 555, which no record
// carries, so it is pasted without a Follower. The selection keeps record order, which is why its
// indices identify the elements.
TEST_F(HostToolResponse, PasteRemapsReferencesAndFollowsPastedLeadersOnly) {
  core::ToolResponse r;
  r.paste_entities.push_back(record(testing::box_components(0, 0), 100));
  json follower = testing::box_components(20, 0);
  follower.push_back({{"type", "__paste.follower"}, {"leaderSource", 100}});
  follower.push_back({{"type", "parent"}, {"entity", 100}});
  r.paste_entities.push_back(record(follower, 101));
  json stray = testing::box_components(40, 0);
  stray.push_back({{"type", "__paste.follower"}, {"leaderSource", 555}});
  r.paste_entities.push_back(record(stray, 102));
  host_apply_tool_response(host, std::move(r));

  const auto& selection = host.tool_state().selection;
  ASSERT_EQ(selection.size(), 3u);
  const Entity leader = selection[0];
  ASSERT_NE(host.world.get<core::Follower>(selection[1]), nullptr);
  EXPECT_EQ(host.world.get<core::Follower>(selection[1])->leader, leader);
  EXPECT_EQ(host.world.get<core::Parent>(selection[1])->entity, leader) << "reference to a pasted source";
  EXPECT_EQ(host.world.get<core::Follower>(selection[2]), nullptr) << "leader was not pasted";
  for (Entity e : selection) EXPECT_TRUE(host.world.entity_stable_id(e)) << "new elements get client ids";

  const json commit = queued_commit();
  ASSERT_EQ(commit["actions"].size(), 3u);
  for (const auto& action : commit["actions"]) {
    ASSERT_EQ(action["forward"].size(), 1u);
    EXPECT_EQ(action["forward"][0]["type"], "spawn");
    // The "__paste.follower" entry only steers the paste; the spawn that goes into the commit must
    // not carry it.
    for (const auto& c : action["forward"][0]["components"]) EXPECT_NE(c["type"], "__paste.follower");
    EXPECT_EQ(action["inverse"][0]["type"], "despawn");
  }
}

// The z of every record counts, also of one whose spawn failed; the failed
// one is logged and leaves nothing behind.
TEST_F(HostToolResponse, PastedZIndicesCountFailedRecordsAndFailuresLeaveNoEntity) {
  board_box(6);
  // Taken after the board box is placed, so the difference later counts pasted entities alone.
  const std::size_t before = live_entities();
  core::ToolResponse r;
  r.paste_entities.push_back(record(testing::box_components(0, 0)));
  json refused = testing::box_components(0, 0);
  // A number is not accepted as a fill, so this record's spawn fails while its neighbours go
  // through.
  refused[0]["fill"] = 5;
  r.paste_entities.push_back(record(refused));
  r.paste_entities.push_back(record(testing::box_components(0, 0)));
  host_apply_tool_response(host, std::move(r));

  const auto& selection = host.tool_state().selection;
  ASSERT_EQ(selection.size(), 2u);
  // The board's top is 6, so the three records are given 7, 8 and 9. The refused one uses up 8,
  // which leaves 7 and 9 on the two survivors.
  EXPECT_EQ(z_of(selection[0]), 7);
  EXPECT_EQ(z_of(selection[1]), 9);
  EXPECT_EQ(live_entities(), before + 2) << "the refused record's entity is gone";
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("tarvel_renderer::host::commits: Failed to spawn entity: ")) << errors[0];
  EXPECT_EQ(queued_commit()["actions"].size(), 2u);
}

// With the top at max - 1 the first paste gets max. The next two would go past it and must stay at
// max, since wrapping round would send them below the whole board.
TEST_F(HostToolResponse, ZIndicesSaturateAtTheTop) {
  board_box(std::numeric_limits<std::int32_t>::max() - 1);
  core::ToolResponse r;
  for (int i = 0; i < 3; ++i) r.paste_entities.push_back(record(testing::box_components(0, 0)));
  host_apply_tool_response(host, std::move(r));
  for (Entity e : host.tool_state().selection) EXPECT_EQ(z_of(e), std::numeric_limits<std::int32_t>::max());
}

// Each entry of paste_groups lists indices into paste_entities. A group is made only if at least
// two of those indices lead to elements that really spawned; failed records and out-of-range
// indices do not count.
TEST_F(HostToolResponse, PasteGroupsNeedTwoSpawnedMembers) {
  struct Case {
    const char* name;
    std::vector<std::size_t> indices;
    bool second_fails;
    bool grouped;
  };
  const Case cases[] = {
      {"one member", {0}, false, false},
      {"second member failed", {0, 1}, true, false},
      {"index beyond the records", {0, 7}, false, false},
      {"two members", {0, 1}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host per case keeps selection and queue from leaking between rows. It does not pass
    // through the fixture's constructor, so the client ordinal is set again here.
    testing::HostParts fresh_parts;
    auto owned_fresh = testing::styled_box_host(fresh_parts);
    CanvasHost& fresh = *owned_fresh;
    fresh.client_ids.set_client_ordinal(3);
    core::ToolResponse r;
    r.paste_entities.push_back(record(testing::box_components(0, 0)));
    json second = testing::box_components(50, 20);
    if (c.second_fails) second[0]["fill"] = false;
    r.paste_entities.push_back(record(second));
    r.paste_groups.push_back(c.indices);
    host_apply_tool_response(fresh, std::move(r));
    const auto& selection = fresh.tool_state().selection;
    if (!c.grouped) {
      for (Entity e : selection) EXPECT_FALSE(fresh.world.has<core::Group>(e));
      continue;
    }
    ASSERT_EQ(selection.size(), 1u) << "the group replaces its members in the selection";
    const Entity g = selection[0];
    ASSERT_TRUE(fresh.world.has<core::Group>(g));
    EXPECT_TRUE(fresh.world.entity_stable_id(g)) << "the group's document id is a stable id";
    const auto members = fresh.world.get<core::GroupMembers>(g)->members;
    ASSERT_EQ(members.size(), 2u);
    const auto* bounds = fresh.world.get<core::BoundingBox>(g);
    ASSERT_NE(bounds, nullptr);
    // The boxes start at (0, 0) and (50, 20) and measure 10 by 10, so their union runs from (0, 0)
    // to (60, 30).
    EXPECT_EQ(*bounds, (core::BoundingBox{0, 0, 60, 30}));

    // queued_commit() reads the fixture's host, so the commit of this case's host is looked up by
    // hand.
    json commit;
    for (const auto& e : fresh.queued_events())
      if (e.name == "world_commit") commit = e.payload->get();
    // Two member spawns come first and the group's own action is last, at index 2.
    ASSERT_EQ(commit["actions"].size(), 3u);
    const json& group_action = commit["actions"][2];
    const auto id = [&](Entity e) { return *fresh.world.entity_stable_id(e); };
    std::vector<std::pair<std::string, std::uint64_t>> inverse;
    for (const auto& cmd : group_action["inverse"]) inverse.emplace_back(cmd["type"], cmd["entity"]);
    // Undo runs backwards: membership is removed from the second member, then the first, and the
    // group entity is despawned last, mirroring the forward order of spawn and two add_component
    // commands.
    EXPECT_EQ(inverse, (std::vector<std::pair<std::string, std::uint64_t>>{
                           {"remove_component", id(members[1])}, {"remove_component", id(members[0])}, {"despawn", id(g)}}));
    std::vector<std::string> forward;
    for (const auto& cmd : group_action["forward"]) forward.push_back(cmd["type"]);
    EXPECT_EQ(forward, (std::vector<std::string>{"spawn", "add_component", "add_component"}));
    // The members' spawns go out with their membership.
    bool member_json = false;
    for (const auto& comp : commit["actions"][0]["forward"][0]["components"]) member_json |= comp["type"] == "group.member";
    EXPECT_TRUE(member_json);
  }
}

TEST_F(HostToolResponse, PasteWithoutSelectOrEditLeavesTheSelectionAlone) {
  const Entity kept = board_box(0);
  select_entity(host, kept);
  // Copied after the selection is made, so it holds the frame of `kept`. Selecting also queues
  // events, which are cleared so that the commit alone remains to be compared.
  const auto overlays = host.tool_state().overlays;
  internals(host).event_queue.clear();
  core::ToolResponse r;
  r.paste_entities.push_back(record(testing::box_components(0, 0), {}, false, false));
  host_apply_tool_response(host, std::move(r));
  EXPECT_EQ(host.tool_state().selection, (std::vector<Entity>{kept}));
  EXPECT_EQ(host.tool_state().overlays, overlays);
  EXPECT_EQ(queued_names(), (std::vector<std::string>{"world_commit"}));
}

TEST_F(HostToolResponse, SelectionFramesOfPastedElements) {
  struct Case {
    const char* name;
    std::vector<core::PasteSpawn> records;
    std::size_t selected;
    std::size_t editing;  // 1-based index into the selection of the edited one, 0 for none
    bool frame;
    std::uint8_t handle_mode;
  };
  json wire = json::array({{{"type", "entity_type"}, {"entity_type", "wire"}},
                           {{"type", "transform"}, {"position", {0, 0}}, {"rotation", 0}, {"scale", {1, 1}}},
                           {{"type", "bounds"}, {"min", {0, 0}}, {"max", {30, 1}}}});
  // The rows run on one host, so each starts with the previous row's selection, and the expected
  // sizes hold only if a paste replaces it. The last row shows that an edited record is selected
  // even when its select flag is off.
  const Case cases[] = {
      {"one box", {record(testing::box_components(0, 0))}, 1, 0, true, 0},
      {"one connector", {record(wire)}, 1, 0, false, 0},
      {"two edited boxes", {record(testing::box_components(0, 0), {}, true, true), record(testing::box_components(9, 9), {}, true, true)}, 2, 2, true, 0},
      {"edit without select", {record(testing::box_components(0, 0), {}, false, true)}, 1, 1, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row with some other element being edited, so that an empty or replaced list
    // proves the paste ended that edit.
    host.tool_state().editing = {board_box(0)};
    core::ToolResponse r;
    r.paste_entities = c.records;
    host_apply_tool_response(host, std::move(r));
    const auto& state = host.tool_state();
    ASSERT_EQ(state.selection.size(), c.selected);
    if (c.editing) {
      EXPECT_EQ(state.editing, (std::vector<Entity>{state.selection[c.editing - 1]})) << "only the last edited";
    } else {
      EXPECT_TRUE(state.editing.empty()) << "editing of what was edited before ends";
    }
    ASSERT_EQ(state.overlays.size(), c.frame ? 1u : 0u);
    if (c.frame) {
      EXPECT_EQ(std::get<core::SelectionFrameItem>(state.overlays[0]).handle_mode, c.handle_mode);
    }
    ASSERT_FALSE(host.queued_events().empty());
    EXPECT_EQ(host.queued_events().front().name, "selection");
    EXPECT_EQ(host.queued_events().front().payload->get()["reason"], "toolbar_show");
    internals(host).event_queue.clear();
  }
}

TEST_F(HostToolResponse, ANextToolAloneSwitchesAndReportsItOnce) {
  // Cleared first so that the later comparison reflects this response: a tool switch asks for a
  // redraw exactly when the tool state is marked changed.
  host.redraw_requested = false;
  core::ToolResponse r;
  r.next_tool = "marker-test";
  host_apply_tool_response(host, std::move(r));
  EXPECT_EQ(host.tool_manager.active(), "marker-test");
  EXPECT_EQ(queued_names(), (std::vector<std::string>{"tool"}));
  EXPECT_EQ(host.redraw_requested, host.tool_state().changed);

  core::ToolResponse unknown;
  unknown.next_tool = "no-such-tool";
  host_apply_tool_response(host, std::move(unknown));
  EXPECT_EQ(host.tool_manager.active(), "marker-test");
  // The queue was not cleared in between, so the single "tool" entry is still the one from the
  // first switch; an unknown name adds none.
  EXPECT_EQ(queued_names(), (std::vector<std::string>{"tool"}));
}

// Commands stack above the board, get stable ids and report only what the
// world took; the queue holds the events in the order the desktop reads them.
TEST_F(HostToolResponse, CommandsWithPasteAndEventsInQueueOrder) {
  board_box(2);
  const Entity doomed = board_box(1);
  select_entity(host, doomed);
  internals(host).event_queue.clear();

  core::ToolResponse r;
  // Reserving yields an id before the entity is spawned, so several commands can name it and the
  // test can look it up afterwards.
  const Entity a = host.world.world_reserve_entity();
  const Entity b = host.world.world_reserve_entity();
  std::vector<utils::JsonBox> spawn_a, spawn_b;
  for (auto& c : testing::box_components(0, 0)) spawn_a.emplace_back(c);
  for (auto& c : testing::box_components(5, 5)) spawn_b.emplace_back(c);
  r.commands.push_back(WC::Spawn{a.to_bits(), spawn_a});
  r.commands.push_back(WC::SetComponent{a.to_bits(), json{{"type", "box.style"}, {"fill", 3}}});  // refused
  r.commands.push_back(WC::Spawn{b.to_bits(), spawn_b});
  r.commands.push_back(WC::Despawn{doomed.to_bits()});
  r.paste_entities.push_back(record(testing::box_components(70, 70)));
  r.host_events.push_back(HostEvent{"iframe_activate", json{{"n", 1}}});
  r.host_events.push_back(HostEvent{"vote_cast", std::nullopt});
  r.zoom_to = core::BoundingBox{100, 100, 300, 200};
  internals(host).last_emitted_tool.clear();  // the active tool is reported again, last
  host_apply_tool_response(host, std::move(r));

  // The board's top is 2, so the commands' spawns take 3 and 4 in order, and the paste, applied
  // after them, takes 5.
  EXPECT_EQ(z_of(a), 3);
  EXPECT_EQ(z_of(b), 4);
  EXPECT_EQ(z_of(host.tool_state().selection.at(0)), 5) << "the paste counts the commands' spawns";
  EXPECT_FALSE(host.world.alive(doomed));
  // The first selection event comes from despawning the selected box and the second from selecting
  // the paste. The tool's own events follow in their given order, then the commit, then the tool
  // report.
  EXPECT_EQ(queued_names(), (std::vector<std::string>{"selection", "selection", "iframe_activate", "vote_cast",
                                                      "world_commit", "tool"}));
  EXPECT_EQ(host.queued_events()[0].payload->get()["reason"], "toolbar_hide") << "the despawn emptied the selection";

  const json commit = queued_commit();
  std::vector<std::string> kinds;
  for (const auto& action : commit["actions"]) kinds.push_back(action["forward"][0]["type"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"spawn", "spawn", "despawn", "spawn"})) << "no action for the refused set";
  const auto id_a = host.world.entity_stable_id(a);
  ASSERT_TRUE(id_a);
  // The commit names the element by its stable id, not by the entity bits the command used.
  EXPECT_EQ(commit["actions"][0]["forward"][0]["entity"], *id_a);
  EXPECT_TRUE(commit["actions"][0].contains("ops"));
  // The zoom box spans x from 100 to 300, so the camera heads for its centre, (100 + 300) / 2 =
  // 200.
  EXPECT_FLOAT_EQ(host.camera_controller.to_x, 200.0f);
  EXPECT_TRUE(host.redraw_requested);

  flush_host_events(host);
  ASSERT_FALSE(delivered.empty());
  // Delivery order differs from queue order: the commit was fifth in the queue but reaches the
  // callback first.
  EXPECT_EQ(delivered.front().name, "world_commit");
  // Commands and paste of one response form a single undo step, although the commit holds four
  // actions.
  EXPECT_EQ(host.undo_stack.size(), 1u);
}

}  // namespace
}  // namespace tarvel::renderer

namespace tarvel::renderer {
namespace {

// A drawing tool's spawn names no entity: the host gives it a live one with a
// stable id, and the commit is queued.
TEST_F(HostToolResponse, SpawnWithoutAnEntityGetsOne) {
  core::ToolResponse r;
  std::vector<utils::JsonBox> components;
  for (auto& c : testing::box_components(0, 0)) components.emplace_back(c);
  // Entity 0 stands for "none named", unlike the reserved ids that other spawns carry.
  r.commands.push_back(WC::Spawn{0, components});
  const std::size_t before = live_entities();
  host_apply_tool_response(host, std::move(r));
  EXPECT_EQ(live_entities(), before + 1);
  std::optional<Entity> spawned;
  // The board starts without elements here, so the one entity with an EntityType is the spawned
  // one.
  host.world.view<core::EntityType>().each([&](Entity e, core::EntityType&) { spawned = e; });
  ASSERT_TRUE(spawned);
  EXPECT_TRUE(host.world.entity_stable_id(*spawned));
  EXPECT_TRUE(queued_commit().is_object());
  // The streamed front() is evaluated only when the check fails, which is when `errors` has an
  // entry.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
}  // namespace tarvel::renderer
