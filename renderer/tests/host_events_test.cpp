/*
 * Exercises the canvas host's event queue and its world command path through real hosts built on a
 * box test plugin set. Events go into the queue directly or through the emit functions,
 * flush_host_events merges and delivers them, and the fixture's callback collects the results in
 * parts.delivered for comparison. Two seeded tests run the same queue through a pair of hosts and
 * demand equal deliveries, redo sizes and edit marks. The command tests apply batches with
 * apply_world_commands or ask command_history_pair for one action, then read the commit while it
 * is still queued, so they must look before a flush empties it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "host_fixture.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/local_edit_mark.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "host/internals.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;
using C = core::WorldCommand;

// Each test gets a fresh host with the client event prefix "p", so commit ids have the form
// "p:<counter>". The callback captures this and writes into parts, so both must outlive the host's
// use of it.
class HostEvents : public ::testing::Test {
 protected:
  HostEvents() {
    set_client_event_prefix(host, "p");
    host.event_callback = [this](HostEvent e) { parts.delivered.push_back(std::move(e)); };
  }
  static HostEvent commit(json actions) { return HostEvent{"world_commit", json{{"actions", std::move(actions)}}}; }
  // A null argument leaves the "ops" key out, while an empty array keeps it with no writes. The
  // flush treats the two differently: a missing key drops the merged ops of the whole commit, an
  // empty list merely adds nothing to them.
  static json action(json ops) {
    json a{{"forward", json::array()}, {"inverse", json::array()}};
    if (!ops.is_null()) a["ops"] = std::move(ops);
    return a;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : parts.delivered) out.push_back(e.name);
    return out;
  }
  // The at() call throws when fewer events arrived than the test expects, so a missing delivery
  // fails the test instead of reading past the end.
  const json& delivered(std::size_t i) const { return parts.delivered.at(i).payload->get(); }
  // The member order matters: create_canvas_host takes parts while owned_host is initialised, and
  // host then refers to what owned_host holds. Destruction runs backwards, so the host goes before
  // the parts it was built from.
  testing::HostParts parts;
  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(testing::default_set_with_box(parts));
  CanvasHost& host = *owned_host;
};

// The cases share one host, so its counter and undo stack carry over from row to row. That is why
// each row compares against values taken just before its flush and not against fixed numbers.
TEST_F(HostEvents, FlushMergeTable) {
  struct Case {
    const char* what;
    std::vector<HostEvent> queued;
    std::vector<std::string> names;
    json ops;  // of the merged commit; null: no "ops" key
    // Zero stands for a row that delivers no commit. Such a row must leave both the id counter and
    // the undo stack untouched.
    std::size_t actions;
  };
  // The same op is repeated on purpose: the first row queues one, two and zero of them and expects
  // three, so merging concatenates the lists and does not remove duplicates.
  const json op{{"op", "delete"}, {"entity", 5}};
  const std::vector<Case> cases{
      {"three commits merge, in queue order, before an earlier selection",
       {HostEvent{"selection_update", json::object()}, commit(json::array({action(json::array({op}))})),
        commit(json::array({action(json::array({op, op}))})), commit(json::array({action(json::array())}))},
       {"world_commit", "selection_update"}, json::array({op, op, op}), 3},
      {"one action without ops drops the merged ops", {commit(json::array({action(json::array({op})), action(nullptr)}))},
       {"world_commit"}, nullptr, 2},
      {"empty ops everywhere give an empty list", {commit(json::array({action(json::array()), action(json::array())}))},
       {"world_commit"}, json::array(), 2},
      {"only the newest preview, last", {HostEvent{"preview", json{{"n", 1}}}, HostEvent{"tool", json{{"tool", "pen"}}},
                                          HostEvent{"preview", json{{"n", 2}}}},
       {"tool", "preview"}, nullptr, 0},
      {"a commit without actions is dropped", {HostEvent{"world_commit", std::nullopt}, HostEvent{"world_commit", json{{"x", 1}}}},
       {}, nullptr, 0},
  };
  for (const auto& c : cases) {
    parts.delivered.clear();
    // Read before the flush because the merged commit takes the counter's current value as its id:
    // with the counter at 4 the delivered id is "p:4".
    const auto counter = internals(host).client_event_counter;
    const auto undo = host.undo_stack.size();
    // Pushing straight into the queue bypasses the emit functions, so the flush sees the actions
    // exactly as the table spells them.
    for (const auto& e : c.queued) internals(host).event_queue.push_back(e);
    flush_host_events(host);
    EXPECT_TRUE(host.queued_events().empty()) << c.what;
    EXPECT_EQ(names(), c.names) << c.what;
    if (c.actions == 0) {
      EXPECT_EQ(internals(host).client_event_counter, counter) << c.what;
      EXPECT_EQ(host.undo_stack.size(), undo) << c.what;
      continue;
    }
    // The merged commit comes first in the delivery, even when a selection event was queued before
    // it, so index 0 is right for each row that has actions.
    const json& merged = delivered(0);
    EXPECT_EQ(merged["actions"].size(), c.actions) << c.what;
    EXPECT_EQ(merged["client_event_id"], "p:" + std::to_string(counter)) << c.what;
    EXPECT_EQ(merged["history_selection_before"], merged["history_selection_after"]) << c.what;
    if (c.ops.is_null()) {
      EXPECT_FALSE(merged.contains("ops")) << c.what;
    } else {
      EXPECT_EQ(merged["ops"], c.ops) << c.what;
    }
    // In the delivered payload the writes sit once, in the merged list at the top, and no longer
    // on the single actions.
    for (const auto& a : merged["actions"]) EXPECT_FALSE(a.contains("ops")) << c.what;
    // The history entry keeps the ops.
    ASSERT_EQ(host.undo_stack.size(), undo + 1) << c.what;
    EXPECT_EQ(host.undo_stack.back().get().size(), c.actions) << c.what;
  }
}

TEST_F(HostEvents, HistoryStacksAroundTheFlush) {
  host.redo_stack.emplace_back(json::array());
  // Flushing inside the loop gives each commit its own history entry; queued together they would
  // merge into one. The 201 entries overrun the limit by one, so entry 0 is dropped and entry 1
  // becomes the front. The "ops" value serves here only as a tag that tells the entries apart.
  for (int i = 0; i < 201; ++i) {
    internals(host).event_queue.push_back(commit(json::array({action(json{{"i", i}})})));
    flush_host_events(host);
  }
  ASSERT_EQ(host.undo_stack.size(), kUndoLimit);
  EXPECT_EQ(host.undo_stack.front().get()[0]["ops"], (json{{"i", 1}})) << "the oldest entry went";
  // The entry placed on the redo stack before the loop is gone, since a new edit makes earlier
  // redo steps obsolete.
  EXPECT_TRUE(host.redo_stack.empty());

  host.redo_stack.emplace_back(json::array());
  // While history is being replayed the flush must leave the redo stack alone; clearing it would
  // make a redo after an undo impossible.
  internals(host).replaying_history = true;
  internals(host).event_queue.push_back(commit(json::array({action(json::array())})));
  flush_host_events(host);
  EXPECT_EQ(host.undo_stack.size(), kUndoLimit);
  EXPECT_EQ(host.redo_stack.size(), 1u) << "a replayed commit records nothing";
}

// A host whose board undoes through its document keeps no history, is handed no undo writes
// and hands its commits over without copying them: what it delivers must be what a recording
// host delivers.
TEST_F(HostEvents, AHostWithoutHistoryDeliversWhatARecordingHostDelivers) {
  testing::HostParts plain_parts;
  std::unique_ptr<CanvasHost> plain = create_canvas_host(testing::default_set_with_box(plain_parts));
  set_client_event_prefix(*plain, "p");
  plain->event_callback = [&](HostEvent e) { plain_parts.delivered.push_back(std::move(e)); };
  // The fixture's host is the one without history here, and plain is the recording host it is
  // measured against.
  set_history_recorded(host, false);
  std::mt19937 rng(4242);
  // Yields 0 to n - 1, so pick(4) == 0 holds for about one draw in four. The fixed seed repeats
  // the same sequence on every run, and the round number in a failure message points at a
  // reproducible case.
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const auto random_action = [&]() -> json {
    // About one action in eight is a bare number or string, so the flush also has to carry actions
    // that are not objects and cannot be searched for keys.
    if (pick(8) == 0) return pick(2) ? json(pick(100)) : json("text");
    json a{{"forward", json::array({json{{"type", "despawn"}, {"entity", pick(1000)}}})},
           {"inverse", json::array({json{{"type", "remove_component"}, {"entity", pick(1000)}, {"component_type", "x"}}})}};
    // A quarter of the object actions have no "ops" and others have an empty list, which brings
    // both the dropping and the empty merge into play.
    if (pick(4) != 0) {
      json ops = json::array();
      for (int k = pick(3); k > 0; --k) ops.push_back(json{{"op", "delete"}, {"entity", pick(1000)}});
      a["ops"] = std::move(ops);
    }
    if (pick(2) == 0) a["inverse_ops"] = json::array({json{{"op", "create"}, {"entity", pick(1000)}}});
    // The value has the form of the ids the flush hands out, "p:0" to "p:3", so a follow-up can
    // name a commit of this same client.
    if (pick(6) == 0) a[core::kFollowUpOfKey] = "p:" + std::to_string(pick(4));
    return a;
  };
  for (int round = 0; round < 200; ++round) {
    if (pick(3) == 0) host.redo_stack.emplace_back(json::array());
    // Both hosts must start the round with the same redo stack, or the size comparison after the
    // flush would say nothing.
    plain->redo_stack = host.redo_stack;
    const bool replaying = pick(10) == 0;
    internals(host).replaying_history = replaying;
    internals(*plain).replaying_history = replaying;
    // Zero to four events are queued, so some rounds flush an empty queue, and a commit may itself
    // hold no actions.
    for (int n = pick(5); n > 0; --n) {
      HostEvent e;
      switch (pick(4)) {
        case 0: e = HostEvent{"preview", json{{"n", round}}}; break;
        case 1: e = HostEvent{"tool", json{{"tool", "pen"}}}; break;
        default: {
          json actions = json::array();
          for (int k = pick(4); k > 0; --k) actions.push_back(random_action());
          e = commit(std::move(actions));
        }
      }
      // The recording host must get its copy before the loop below erases "inverse_ops". As the
      // deliveries are then compared for equality, the undo writes must not show up in what the
      // recording host delivers.
      internals(*plain).event_queue.push_back(e);
      // The undo writes serve the history alone: a host without one is not handed them.
      if (e.name == "world_commit") {
        for (json& a : e.payload->get()["actions"])
          if (a.is_object()) a.erase("inverse_ops");
      }
      internals(host).event_queue.push_back(std::move(e));
    }
    parts.delivered.clear();
    plain_parts.delivered.clear();
    flush_host_events(host);
    flush_host_events(*plain);
    ASSERT_EQ(parts.delivered.size(), plain_parts.delivered.size()) << "round " << round;
    for (std::size_t i = 0; i < parts.delivered.size(); ++i) {
      EXPECT_EQ(parts.delivered[i].name, plain_parts.delivered[i].name) << "round " << round;
      EXPECT_EQ(parts.delivered[i].payload, plain_parts.delivered[i].payload) << "round " << round;
    }
    // Equal sizes mean that a commit clears the redo stack in the same rounds on both hosts, even
    // though one of them records no undo entry.
    EXPECT_EQ(host.redo_stack.size(), plain->redo_stack.size()) << "round " << round;
    const auto* mark = host.world.resources().get<core::LocalEditMark>();
    const auto* plain_mark = plain->world.resources().get<core::LocalEditMark>();
    // The mark is compared in two steps because a host may have none yet; after this line a single
    // null check covers both pointers.
    ASSERT_EQ(mark != nullptr, plain_mark != nullptr) << "round " << round;
    if (mark) {
      EXPECT_EQ(mark->event_id, plain_mark->event_id) << "round " << round;
    }
  }
  EXPECT_TRUE(host.undo_stack.empty());
  // Shows that the comparison had substance: the recording host did take history entries during
  // the rounds.
  EXPECT_FALSE(plain->undo_stack.empty());
}

// Seeded queues of commits whose writes come typed, as JSON "ops" or partly not at all, beside
// other events, on hosts with and without history: the flush delivers and records what the
// same queue all in JSON gives, the typed writes standing for the payload's "ops".
TEST_F(HostEvents, TypedWritesFlushAsTheirJsonForm) {
  testing::HostParts plain_parts;
  std::unique_ptr<CanvasHost> plain = create_canvas_host(testing::default_set_with_box(plain_parts));
  set_client_event_prefix(*plain, "p");
  plain->event_callback = [&](HostEvent e) { plain_parts.delivered.push_back(std::move(e)); };
  std::mt19937 rng(20261220);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const auto mutation = [&]() -> core::YrsMutation {
    const auto entity = static_cast<std::uint64_t>(pick(1000));
    switch (pick(4)) {
      case 0: return core::YrsMutation::create(entity);
      case 1: return core::YrsMutation::delete_entity(entity);
      case 2: return core::YrsMutation::set_opaque(entity, "transform", json{{"type", "transform"}, {"x", pick(9)}});
      default: return core::YrsMutation::set_field(entity, "shape", pick(2) ? "fill" : "stroke", json("#" + std::to_string(pick(99))));
    }
  };
  // These count how often each path was really taken: typed for commits delivered with typed
  // writes, put_back for commits that had typed writes queued in their round but arrived without
  // them, mixed for rounds that queued both forms.
  int typed = 0, put_back = 0, mixed = 0;
  for (int round = 0; round < 400; ++round) {
    const bool recorded = pick(3) == 0;
    set_history_recorded(host, recorded);
    set_history_recorded(*plain, recorded);
    if (pick(3) == 0) host.redo_stack.emplace_back(json::array());
    plain->redo_stack = host.redo_stack;
    const bool replaying = pick(10) == 0;
    internals(host).replaying_history = replaying;
    internals(*plain).replaying_history = replaying;
    bool typed_queued = false, json_queued = false;
    // In half of the rounds each commit is typed, and in the others each commit draws its own
    // form, so typed and JSON commits can meet in one merge.
    const bool all_typed = pick(2) == 0;
    for (int n = pick(5); n > 0; --n) {
      if (pick(4) == 0) {
        const HostEvent e = pick(2) ? HostEvent{"preview", json{{"n", round}}} : HostEvent{"tool", json{{"tool", "pen"}}};
        internals(host).event_queue.push_back(e);
        internals(*plain).event_queue.push_back(e);
        continue;
      }
      // 0: typed writes, 1: JSON ops on every action, 2: JSON with an action that may have none.
      const int form = all_typed ? 0 : pick(3);
      // The writes of all actions lie in one flat list, and ends holds the running total after
      // each action. Three actions with 2, 0 and 1 writes give ends {2, 2, 3}: the second action's
      // range is empty but still has its entry.
      core::CommitOps ops;
      // Both arrays hold the same actions. Those in bare lack "ops" and go with the typed writes,
      // while those in full carry the same writes as JSON.
      json bare = json::array(), full = json::array();
      for (int k = pick(4); k > 0; --k) {
        json a{{"forward", json::array({json{{"type", "despawn"}, {"entity", pick(1000)}}})}, {"inverse", json::array()}};
        if (pick(6) == 0) a[core::kFollowUpOfKey] = "p:" + std::to_string(pick(4));
        json with = a;
        // Only form 2 can skip the writes, for about one action in three. A typed commit therefore
        // has exactly one entry in ends per action, which the checks after the flush rely on.
        if (form != 2 || pick(3) != 0) {
          std::vector<core::YrsMutation> writes;
          for (int w = pick(3); w > 0; --w) writes.push_back(mutation());
          with["ops"] = core::yrs_mutations_to_json(writes);
          ops.ops.insert(ops.ops.end(), writes.begin(), writes.end());
          ops.ends.push_back(ops.ops.size());
        }
        bare.push_back(std::move(a));
        full.push_back(std::move(with));
      }
      const auto values = pick(2) ? core::CommitEntityValues::stable_ids_only : core::CommitEntityValues::unknown;
      const bool through_emit = pick(4) == 0;  // normalised on queueing, with its writes put back first
      typed_queued = typed_queued || form == 0;
      json_queued = json_queued || form != 0;
      if (through_emit) {
        // The two hosts must go through the same emit function for a given commit, so that the
        // form of the writes is the only difference between their queues.
        emit_host_event(host, form == 0 ? HostEvent{"world_commit", json{{"actions", bare}}, values, ops}
                                        : HostEvent{"world_commit", json{{"actions", full}}, values});
        emit_host_event(*plain, HostEvent{"world_commit", json{{"actions", full}}, values});
      } else {
        if (form == 0) {
          emit_normalised_world_commit(host, json{{"actions", bare}}, values, ops);
        } else {
          emit_normalised_world_commit(host, json{{"actions", full}}, values);
        }
        emit_normalised_world_commit(*plain, json{{"actions", full}}, values);
      }
    }
    mixed += typed_queued && json_queued ? 1 : 0;
    parts.delivered.clear();
    plain_parts.delivered.clear();
    flush_host_events(host);
    flush_host_events(*plain);
    const std::string what = "round " + std::to_string(round);
    ASSERT_EQ(parts.delivered.size(), plain_parts.delivered.size()) << what;
    for (std::size_t i = 0; i < parts.delivered.size(); ++i) {
      // A copy, because the typed writes are folded into its payload further down before the
      // comparison.
      HostEvent e = parts.delivered[i];
      const HostEvent& p = plain_parts.delivered[i];
      EXPECT_EQ(e.name, p.name) << what;
      EXPECT_EQ(e.entity_values, p.entity_values) << what;
      EXPECT_FALSE(p.ops) << what;
      if (e.ops) {
        ++typed;
        // A host that records needs the writes in JSON for its undo entry, so typed writes may
        // leave the flush only when history is off or a replay is running.
        EXPECT_FALSE(recorded && !replaying) << "a recording host hands nothing typed: " << what;
        ASSERT_TRUE(e.payload) << what;
        // The writes travel in one form only; a payload that also had "ops" would state them
        // twice.
        EXPECT_FALSE(e.payload->get().contains("ops")) << what;
        EXPECT_EQ(e.ops->ends.size(), e.payload->get()["actions"].size()) << what;
        // The last end must equal the number of writes, so that no write falls outside its
        // action's range after merging. With no actions, both sides are 0.
        EXPECT_EQ(e.ops->ends.empty() ? 0 : e.ops->ends.back(), e.ops->ops.size()) << what;
        // Converts the typed writes to the merged "ops" list the JSON host delivers, so that one
        // comparison of the payloads covers both forms.
        e.payload->get()["ops"] = core::yrs_mutations_to_json(e.ops->ops);
      } else if (e.name == "world_commit" && typed_queued) {
        ++put_back;
      }
      EXPECT_EQ(e.payload, p.payload) << what;
    }
    ASSERT_EQ(host.undo_stack.size(), plain->undo_stack.size()) << what;
    // The entries are compared as text, and in all rounds, so a difference in an older entry is
    // caught as well.
    for (std::size_t i = 0; i < host.undo_stack.size(); ++i)
      EXPECT_EQ(host.undo_stack[i].get().dump(), plain->undo_stack[i].get().dump()) << what;
    EXPECT_EQ(host.redo_stack.size(), plain->redo_stack.size()) << what;
    const auto* mark = host.world.resources().get<core::LocalEditMark>();
    const auto* plain_mark = plain->world.resources().get<core::LocalEditMark>();
    ASSERT_EQ(mark != nullptr, plain_mark != nullptr) << what;
    if (mark) {
      EXPECT_EQ(mark->event_id, plain_mark->event_id) << what;
    }
  }
  // Lower bounds on coverage: if a change to the draws or to the flush stopped one of the paths
  // from being taken, the comparisons above could pass without testing it.
  EXPECT_GT(typed, 40);
  EXPECT_GT(put_back, 40);
  EXPECT_GT(mixed, 40);
}

TEST_F(HostEvents, CommitsTakeStableIdsAndDerivedOps) {
  const Entity bound = host.world.spawn_empty_entity();
  // Only one of the two entities gets a stable id, so the first action shows the translation in
  // its forward command and the fallback in its inverse.
  host.world.bind_stable_id(77, bound);
  const Entity unbound = host.world.spawn_empty_entity();
  const json transform{{"type", "transform"}, {"position", {1, 2}}, {"rotation", 0}, {"scale", {1, 1}}};
  // Neither action brings "ops"; emit_host_event derives them from the forward commands. The
  // result is read from the queue, as this happens on queueing and not at the flush.
  emit_host_event(host, commit(json::array(
                            {json{{"forward", json::array({core::world_command_to_json_value(C::SetComponent{bound.to_bits(), transform})})},
                                  {"inverse", json::array({core::world_command_to_json_value(C::Despawn{unbound.to_bits()})})}},
                             json{{"forward", json::array({core::world_command_to_json_value(C::Despawn{12})})},
                                  {"inverse", json::array()}}})));
  const json& actions = host.queued_events().back().payload->get()["actions"];
  EXPECT_EQ(actions[0]["forward"][0]["entity"], 77u);
  EXPECT_EQ(actions[0]["inverse"][0]["entity"], unbound.to_bits()) << "no stable id: the packed value stays";
  ASSERT_TRUE(actions[0].contains("ops"));
  // The derived writes must use the stable id too, not the packed value the command was given.
  for (const auto& op : actions[0]["ops"]) EXPECT_EQ(op["entity"], 77u);
  EXPECT_EQ(actions[1]["forward"][0]["entity"], 12u) << "a value below 2^32 is a stable id already";
  EXPECT_EQ(actions[1]["ops"], (json::array({json{{"op", "delete"}, {"entity", 12}}})));
}

// An op whose value JSON text cannot carry must not reach the document as null.
TEST_F(HostEvents, UnwritableOpDropsTheActionsOps) {
  // JSON has no NaN, and nlohmann::json writes it as null when it dumps a value. The object in
  // memory still holds the number, so the loss would show only in the text.
  const json bad{{"type", "transform"},
                 {"position", {std::numeric_limits<double>::quiet_NaN(), 2}},
                 {"rotation", 0},
                 {"scale", {1, 1}}};
  emit_host_event(host, commit(json::array({json{{"forward", json::array({core::world_command_to_json_value(C::SetComponent{9, bad})})},
                                                  {"inverse", json::array()}}})));
  const json& a = host.queued_events().back().payload->get()["actions"][0];
  EXPECT_FALSE(a.contains("ops"));
  flush_host_events(host);
  // The merged commit loses its "ops" as well, by the same rule as in FlushMergeTable: one action
  // without them is enough.
  EXPECT_FALSE(delivered(0).contains("ops"));
}

// Adds helpers for tests that start from world commands. GoogleTest does not rerun the base
// fixture's tests for a derived one.
class HostCommands : public HostEvents {
 protected:
  const core::ComponentRegistry& registry() const { return *host.component_registry; }
  Entity box(float x) { return testing::spawn_box(host.world, core::Transform{x, 0}, core::BoundingBox{0, 0, 10, 10}); }
  // Returns the actions of the first queued commit, or null if there is none, which is why callers
  // check the type or size before indexing. After a flush it finds nothing.
  json queued_actions() const {
    for (const auto& e : host.queued_events()) {
      if (e.name == "world_commit") return e.payload->get()["actions"];
    }
    return nullptr;
  }
};

TEST_F(HostCommands, CommandKindsAndTheirActions) {
  const Entity e = box(5);
  const std::uint64_t bits = e.to_bits();
  const json fill{{"type", "transform"}, {"position", {9, 9}}, {"rotation", 0}, {"scale", {1, 1}}};
  // Taken from the live world before asking for a pair, because the inverse of a set is the value
  // the component holds at that moment, here x = 5.
  const json old_transform = core::component_json_by_key(registry(), host.world, e, "transform").value();

  auto pair = [&](const C& c) { return command_history_pair(host, c, registry()); };
  EXPECT_EQ((*pair(C::SetComponent{bits, fill}))["inverse"],
            json::array({core::world_command_to_json_value(C::SetComponent{bits, old_transform})}));
  // A pair with an empty inverse is still a pair, unlike the two refused commands that follow, for
  // which there is no action at all.
  EXPECT_EQ((*pair(C::RemoveComponent{bits, "parent"}))["inverse"], json::array()) << "nothing to restore";
  EXPECT_FALSE(pair(C::SetComponent{bits, json{{"no", "type"}}}));
  EXPECT_FALSE(pair(C::Despawn{Entity(500, 1).to_bits()})) << "a dead entity has no tree";
  const auto despawn = pair(C::Despawn{bits});
  ASSERT_TRUE(despawn);
  EXPECT_EQ((*despawn)["forward"].size(), 1u);
  // The tree is rebuilt from its first command on, so the spawn has to precede anything that
  // refers to the entity.
  EXPECT_EQ((*despawn)["inverse"][0]["type"], "spawn");
}

// Undo of an add over an existing component must bring the old value back, not remove it.
TEST_F(HostCommands, AddComponentOverAnExistingOneRestoresTheOldValue) {
  const Entity e = box(5);
  const json old_transform = core::component_json_by_key(registry(), host.world, e, "transform").value();
  const json moved{{"type", "transform"}, {"position", {9, 9}}, {"rotation", 0}, {"scale", {1, 1}}};
  const auto action = command_history_pair(host, C::AddComponent{e.to_bits(), moved}, registry());
  ASSERT_TRUE(action);
  EXPECT_EQ((*action)["inverse"], json::array({core::world_command_to_json_value(C::SetComponent{e.to_bits(), old_transform})}));
  // Without an old value to restore, the inverse of the same command is a removal.
  const Entity bare = host.world.spawn_empty_entity();
  const auto fresh = command_history_pair(host, C::AddComponent{bare.to_bits(), moved}, registry());
  EXPECT_EQ((*fresh)["inverse"][0]["type"], "remove_component");
}

// The document must never receive what the world refused.
TEST_F(HostCommands, FailedCommandLeavesNoActionBehind) {
  const Entity e = box(5);
  // The refused command comes first, which also shows that a failure does not stop the rest of the
  // batch.
  const std::vector<C> batch{C::SetComponent{e.to_bits(), json{{"type", "no-such-component"}, {"x", 1}}},
                             C::SetComponent{e.to_bits(), json{{"type", "transform"}, {"position", {3, 4}}, {"rotation", 0}, {"scale", {1, 1}}}}};
  apply_world_commands(host, batch, registry());
  const json actions = queued_actions();
  ASSERT_TRUE(actions.is_array());
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0]["forward"][0]["component"]["type"], "transform");
  EXPECT_EQ(host.world.get<core::Transform>(e)->x, 3.0f);
}

// Spawning and despawning in one batch must not leave the spawn in the document.
TEST_F(HostCommands, SpawnAndDespawnInOneBatchLeaveNothingBehind) {
  // Reserving gives the entity's id before it is spawned, so both commands of the batch can name
  // it.
  const Entity reserved = host.world.world_reserve_entity();
  const std::vector<utils::JsonBox> components{json{{"type", "entity_type"}, {"entity_type", "box"}}};
  const std::vector<C> batch{C::Spawn{reserved.to_bits(), components}, C::Despawn{reserved.to_bits()}};
  apply_world_commands(host, batch, registry());
  EXPECT_FALSE(host.world.alive(reserved));
  const json actions = queued_actions();
  // A dead entity yields no pair, so the second action shows that the despawn's pair was taken
  // after the spawn had been applied, not for the whole batch up front.
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[1]["forward"][0]["type"], "despawn");
  flush_host_events(host);
  // The ops the document receives create and then delete the element.
  const json& ops = delivered(0)["ops"];
  // The merged ops keep the order of the actions. Reversed, the delete would come before the
  // create and the element would stay in the document.
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.front()["op"], "create");
  EXPECT_EQ(ops.back()["op"], "delete");
  // The despawn hooks saw the tree while it was alive, and ran once after the batch.
  ASSERT_EQ(parts.box->despawn_trees.size(), 1u);
  EXPECT_EQ(parts.box->after_despawn_calls.size(), 1u);
}

TEST_F(HostCommands, BatchUpkeep) {
  const Entity e = box(0);
  host.tool_state().selection = {e};
  host.tool_state().push_overlay(core::MarqueeRect{});
  host.tool_state().set_named("select.frame_cache", 1);
  // Even an empty batch drops the overlays and the cached selection frame and reports the
  // selection, but it queues no commit.
  apply_world_commands(host, {}, registry());
  EXPECT_TRUE(host.tool_state().overlays.empty());
  EXPECT_FALSE(host.tool_state().has_named("select.frame_cache"));
  ASSERT_EQ(host.queued_events().size(), 1u);
  EXPECT_EQ(host.queued_events()[0].name, "selection_update");
  EXPECT_EQ(host.queued_events()[0].payload->get()["reason"], "world_commands_applied");

  // Clears the first batch's event so that the exact list below holds only what the despawn
  // queued.
  internals(host).event_queue.clear();
  parts.box->claims = true;
  apply_world_commands(host, std::vector<C>{C::Despawn{e.to_bits()}}, registry());
  // The dead entity left the selection; nothing is left, so the toolbar hides.
  EXPECT_TRUE(host.tool_state().selection.empty());
  std::vector<std::string> queued;
  for (const auto& ev : host.queued_events()) queued.push_back(ev.name);
  // The order counts: the commit that removes the entity is queued before the event that reports
  // the selection.
  EXPECT_EQ(queued, (std::vector<std::string>{"world_commit", "selection"}));
  EXPECT_EQ(host.queued_events()[1].payload->get()["reason"], "toolbar_hide");
  EXPECT_TRUE(host.redraw_requested);
}

TEST_F(HostCommands, SelectionGeometryAndPayload) {
  const Entity a = testing::spawn_box(host.world, core::Transform{0, 0, 1, 1, 0.5f}, core::BoundingBox{0, 0, 10, 10});
  const Entity b = testing::spawn_box(host.world, core::Transform{30, 0, 1, 1, 0.5f}, core::BoundingBox{0, 0, 10, 10});
  const std::vector<Entity> both{a, b};
  const auto g = compute_selection_geometry(host, both);
  ASSERT_TRUE(g);
  // One shared rotation: the box that holds both turned frames, not the union of their bounds.
  const auto ga = compute_selection_geometry(host, std::vector<Entity>{a});
  // The limit is the width of one box alone plus 40, which is the 30 between the two positions and
  // one box width of 10.
  EXPECT_LT(g->max_x - g->min_x, (ga->max_x - ga->min_x) + 40.0f);
  // emit_selection_event takes no entity list; it reports the selection held in the tool state, so
  // that must be set first.
  host.tool_state().selection = both;
  emit_selection_event(host, "toolbar_show");
  const json& p = host.queued_events().back().payload->get();
  ASSERT_EQ(p["selection"].size(), 2u);
  EXPECT_EQ(p["selection"][0]["entity_type"], "box");
  EXPECT_EQ(p["selection"][0]["plugin"], "box");
  // The id goes out as decimal text of the packed value, which keeps all 64 bits for readers that
  // hold numbers as doubles.
  EXPECT_EQ(p["selection"][0]["id_str"], std::to_string(a.to_bits()));
  EXPECT_TRUE(p.contains("screen_bounds"));
  EXPECT_FALSE(p.contains("screen_rotation")) << "two entities";
}

}  // namespace
}  // namespace tarvel::renderer
