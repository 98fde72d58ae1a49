/*
 * Queues the host's outgoing events and hands them to its callback in one batch per flush. A world
 * commit is brought into shape as it is queued, unless the caller declares it already normalised.
 * The flush then merges the actions of the queued commits into a single commit event with one
 * client event id, and keeps the latest preview. Writes travel either typed beside the payload or
 * as JSON "ops" inside each action, and the flush settles on one form for the whole batch. The
 * same merged actions feed the undo stack, so sending and recording share one pass.
 */
#include "tarvel/renderer/host/events.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "tarvel/core/commit_entities.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/local_edit_mark.hpp"
#include "tarvel/core/yrs_map/mutation_derive.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "internals.hpp"

namespace tarvel::renderer {

namespace {

using nlohmann::json;

// The client event id of the commit the top undo entry began with.
struct UndoTopEvent {
  std::optional<std::string> event_id;
};

// JSON text cannot hold a NaN or an infinity; such an op would reach the
// document writer as null.
bool writable(const json& value) {
  // Only floats can fail, so integers, strings, booleans and null pass; one bad float at any depth
  // rejects the whole value.
  switch (value.type()) {
    case json::value_t::number_float: return std::isfinite(value.get<double>());
    case json::value_t::array:
    case json::value_t::object:
      for (const auto& item : value) {
        if (!writable(item)) return false;
      }
      return true;
    default: return true;
  }
}

// "ops" for an action that has none: every forward command must give at least
// one writable op, else the action goes without.
void derive_ops(const CanvasHost& host, json& action) {
  if (action.contains("ops")) return;
  auto forward = action.find("forward");
  if (forward == action.end() || !forward->is_array() || forward->empty()) return;
  json ops = json::array();
  for (const json& command : *forward) {
    const auto mutations = core::yrs_map::world_command_to_yrs_mutations(command, host.component_registry);
    // All or nothing: the list is built aside and stored only at the end, so a command without
    // mutations leaves the action untouched rather than with part of its ops.
    if (mutations.empty()) return;
    for (const auto& m : mutations) {
      json op = core::yrs_mutation_to_json(m);
      if (!writable(op)) return;
      ops.push_back(std::move(op));
    }
  }
  action["ops"] = std::move(ops);
}

// Ops are derived before the entity conversion, so the payload handed to that conversion already
// contains them.
void normalise_commit(CanvasHost& host, json& payload) {
  auto actions = payload.find("actions");
  if (actions == payload.end() || !actions->is_array()) return;
  for (json& action : *actions) {
    if (action.is_object()) derive_ops(host, action);
  }
  core::commit_entities_to_stable_ids(host.world, host.component_registry, payload);
}

// A queued commit's typed writes put back into its JSON: each action's own as its "ops".
void ops_into_actions(HostEvent& event) {
  if (!event.ops) return;
  core::CommitOps ops = std::move(*event.ops);
  // With its typed writes taken out, the event counts as untyped, and the flush will then use JSON
  // for the whole batch.
  event.ops.reset();
  json* payload = event.payload ? &event.payload->get() : nullptr;
  const auto actions = payload && payload->is_object() ? payload->find("actions") : json::iterator{};
  if (!payload || !payload->is_object() || actions == payload->end() || !actions->is_array()) return;
  std::size_t from = 0;
  for (std::size_t i = 0; i < actions->size() && i < ops.ends.size(); ++i) {
    const auto first = ops.ops.begin() + static_cast<std::ptrdiff_t>(from);
    const auto last = ops.ops.begin() + static_cast<std::ptrdiff_t>(ops.ends[i]);
    // Each entry of ends is a running end index, not a length: ends of 2, 2, 5 give the first
    // action ops 0 and 1, the second an empty list and the third ops 2 to 4. The start moves on
    // even when an action is not an object, so later slices stay aligned.
    from = ops.ends[i];
    json& action = (*actions)[i];
    if (action.is_object())
      action["ops"] = core::yrs_mutations_to_json(std::vector<core::YrsMutation>(std::make_move_iterator(first), std::make_move_iterator(last)));
  }
}

}  // namespace

void emit_host_event(CanvasHost& host, HostEvent event) {
  if (event.name == "selection") {
    enrich_selection_event(host, event);
  } else if (event.name == "world_commit" && event.payload && event.payload->get().is_object()) {
    ops_into_actions(event);
    normalise_commit(host, event.payload->get());
  }
  internals(host).event_queue.push_back(std::move(event));
}

// Skips op derivation and id conversion, so the payload must already be in its final form. Given
// ops need one running end per action, in action order, because the flush slices or merges by
// them.
void emit_normalised_world_commit(CanvasHost& host, json payload, core::CommitEntityValues values,
                                  std::optional<core::CommitOps> ops) {
  internals(host).event_queue.push_back(HostEvent{"world_commit", std::move(payload), values, std::move(ops)});
}

void flush_host_events(CanvasHost& host) {
  if (internals(host).event_queue.empty()) return;
  // Taking the queue out first means that an event emitted from a callback waits for the next
  // flush.
  std::vector<HostEvent> queued = std::move(internals(host).event_queue);
  internals(host).event_queue.clear();

  const bool replaying = internals(host).replaying_history;
  // Only a commit that goes onto the undo stack needs its actions twice.
  const bool recording = internals(host).history_recorded && !replaying;
  // The writes stay typed when every commit came so and no history keeps each action's own;
  // otherwise each goes back into its actions, as JSON.
  std::optional<core::CommitOps> typed_ops;
  // One commit without typed writes is enough to turn the whole batch to JSON. Other events have
  // no say here.
  if (!recording && std::ranges::all_of(queued, [](const HostEvent& e) { return e.name != "world_commit" || e.ops; }))
    typed_ops.emplace();

  json merged = json::array();
  std::vector<HostEvent> outgoing;
  std::optional<HostEvent> preview;
  bool stable_ids_only = true;
  for (HostEvent& event : queued) {
    if (event.name == "world_commit") {
      // A single commit of another kind makes the merged event's entity values unknown.
      stable_ids_only = stable_ids_only && event.entity_values == core::CommitEntityValues::stable_ids_only;
      if (!typed_ops) ops_into_actions(event);
      if (event.payload && event.payload->get().is_object()) {
        auto actions = event.payload->get().find("actions");
        if (actions != event.payload->get().end() && actions->is_array()) {
          // The writes of the actions merged, in the same order.
          if (typed_ops) {
            // Ends are shifted by the ops already gathered: after a commit with ends 2, 3, one
            // with ends 1, 4 has offset 3, and the merged ends are 2, 3, 4, 7.
            const std::size_t offset = typed_ops->ops.size();
            if (typed_ops->ops.empty()) {
              typed_ops->ops = std::move(event.ops->ops);
            } else {
              typed_ops->ops.insert(typed_ops->ops.end(), std::make_move_iterator(event.ops->ops.begin()),
                                    std::make_move_iterator(event.ops->ops.end()));
            }
            for (std::size_t end : event.ops->ends) typed_ops->ends.push_back(offset + end);
          }
          if (merged.empty()) {
            merged = std::move(*actions);
          } else {
            for (json& action : *actions) merged.push_back(std::move(action));
          }
        }
      }
    } else if (event.name == "preview") {
      // A later preview replaces an earlier one, so at most one is sent per flush.
      preview = std::move(event);
    } else {
      outgoing.push_back(std::move(event));
    }
  }

  // Records that systems queued in answer to one of this client's edits join
  // that edit's undo step.
  std::optional<std::string> follow_up_of;
  for (json& a : merged) {
    if (!a.is_object()) continue;
    if (auto it = a.find(core::kFollowUpOfKey); it != a.end()) {
      if (it->is_string()) follow_up_of = it->get<std::string>();
      // The key is removed before the actions are sent or recorded. If several actions carry one,
      // the last string wins.
      a.erase(it);
    }
  }
  std::optional<json> history;
  std::string event_id;
  if (!merged.empty()) {
    json payload = json::object();
    event_id = next_client_event_id(host);
    payload["client_event_id"] = event_id;
    if (follow_up_of) payload["history_group_id"] = *follow_up_of;
    // Each action's op list, looked up once; none unless every action has one. Typed writes
    // stay beside the payload.
    std::vector<json::array_t*> op_lists;
    if (!typed_ops) {
      op_lists.reserve(merged.size());
      for (json& a : merged) {
        auto it = a.is_object() ? a.find("ops") : a.end();
        // One action without an op array empties the lists; as merged is not empty here, the size
        // check below then fails and the payload gets no "ops".
        if (it == a.end() || !it->is_array()) {
          op_lists.clear();
          break;
        }
        // These pointers reach into merged, which must not grow or be moved from until the lists
        // have been joined.
        op_lists.push_back(&it->get_ref<json::array_t&>());
      }
    }
    if (!typed_ops && op_lists.size() == merged.size()) {
      std::size_t count = 0;
      for (const json::array_t* list : op_lists) count += list->size();
      json ops = json::array();
      json::array_t& into = ops.get_ref<json::array_t&>();
      // The sent actions drop their ops: the first list is taken whole, not element by element.
      auto rest = op_lists.begin();
      // Only possible without recording: the history takes merged with its ops intact, so when
      // recording they are copied instead.
      if (!recording) into = std::move(**rest++);
      into.reserve(count);
      for (; rest != op_lists.end(); ++rest) {
        json::array_t* list = *rest;
        if (recording) {
          into.insert(into.end(), list->begin(), list->end());
        } else {
          into.insert(into.end(), std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
        }
      }
      payload["ops"] = std::move(ops);
    }
    // The history keeps the ops; the sent actions go without them.
    json actions = json::array();
    if (recording) {
      actions.get_ref<json::array_t&>().reserve(merged.size());
      for (const json& a : merged) {
        if (!a.is_object()) {
          actions.push_back(a);
          continue;
        }
        json::object_t sent;
        // The source object iterates in key order, so the end is always the right hint and no
        // insertion has to search.
        for (const auto& [key, value] : a.get_ref<const json::object_t&>())
          if (key != "ops" && key != "inverse_ops") sent.emplace_hint(sent.end(), key, value);
        actions.push_back(json(std::move(sent)));
      }
      history = std::move(merged);
    } else {
      for (json& a : merged) {
        if (!a.is_object()) continue;
        a.erase("ops");
        a.erase("inverse_ops");
      }
      actions = std::move(merged);
    }
    payload["actions"] = std::move(actions);
    json selection_ids = json::array();
    selection_ids.get_ref<json::array_t&>().reserve(host.tool_state().selection.size());
    for (Entity e : host.tool_state().selection) {
      // An entity without a stable id is left out of the recorded selection.
      if (auto id = host.world.entity_stable_id(e)) selection_ids.push_back(*id);
    }
    payload["history_selection_before"] = selection_ids;
    payload["history_selection_after"] = std::move(selection_ids);
    // The commit goes ahead of the other events, even those queued before it, and the preview goes
    // last.
    outgoing.insert(outgoing.begin(),
                    HostEvent{"world_commit", std::move(payload),
                              stable_ids_only ? core::CommitEntityValues::stable_ids_only : core::CommitEntityValues::unknown,
                              std::move(typed_ops)});
  }
  if (preview) outgoing.push_back(std::move(*preview));

  if (host.event_callback) {
    for (HostEvent& event : outgoing) host.event_callback(std::move(event));
  }
  if (history) {
    auto& top_event = host.world.resources().get_or_insert_with<UndoTopEvent>([] { return UndoTopEvent{}; });
    // Joining needs the top undo entry to belong to the very edit being answered; otherwise the
    // actions become a step of their own.
    if (follow_up_of && !host.undo_stack.empty() && top_event.event_id == follow_up_of) {
      json& top = host.undo_stack.back().get();
      for (json& action : *history) top.push_back(std::move(action));
    } else {
      host.undo_stack.emplace_back(std::move(*history));
      if (host.undo_stack.size() > kUndoLimit) host.undo_stack.erase(host.undo_stack.begin());
      // A follow-up that starts its own step files it under the edit it answers, not under its own
      // id, so further follow-ups of that edit join the same step.
      top_event.event_id = follow_up_of ? follow_up_of : std::optional(event_id);
    }
  }
  // An empty id means no commit was sent. This depends on replaying, not on recording: with
  // history recording off, a new edit still clears the redo stack.
  if (!event_id.empty() && !replaying) {
    // The next frame's systems may answer this edit.
    if (!follow_up_of) host.world.resources().insert(core::LocalEditMark{event_id});
    host.redo_stack.clear();
  }
}

// While this is off, commits are still sent but leave no undo step, and typed writes may stay
// typed.
void set_history_recorded(CanvasHost& host, bool recorded) { internals(host).history_recorded = recorded; }
bool history_recorded(const CanvasHost& host) { return internals(host).history_recorded; }

// Queued like any other event, so the callback sees it at the next flush.
void emit_viewport_changed(CanvasHost& host, bool interactive) {
  const auto& c = host.camera_controller;
  emit_host_event(host, HostEvent{"viewport", json{{"x", c.x}, {"y", c.y}, {"zoom", c.zoom}, {"interactive", interactive}}});
}

}  // namespace tarvel::renderer
