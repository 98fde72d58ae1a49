/*
 * Replays one recorded history entry against the host's world, backwards for undo and forwards for
 * redo. Each action holds either a list of mutations, which is first turned into world commands,
 * or the commands themselves; both end in the same apply routine. What was accepted is collected
 * into a single "world_commit" event, phrased as a fresh forward change whichever way the step
 * went. The world is changed first, then marked and the selection pruned, and only then are the
 * events sent.
 */
#include "tarvel/renderer/host/history.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/history_step_mark.hpp"
#include "tarvel/core/local_edit_mark.hpp"
#include "tarvel/core/yrs_map/mutation_refs.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/utils/log.hpp"
#include "internals.hpp"

namespace tarvel::renderer {

namespace {

using nlohmann::json;
using WC = core::WorldCommand;
using Kind = core::YrsMutationKind;

constexpr std::string_view kHistoryTarget = "tarvel_renderer::host::history";

// Which members of an action to read for one direction: `commands` and `mutations` are what gets
// applied, `other` is the command list that would reverse it.
struct Keys {
  const char* commands;
  const char* mutations;
  const char* other;
};
constexpr Keys kUndoKeys{"inverse", "inverse_ops", "forward"};
constexpr Keys kRedoKeys{"forward", "ops", "inverse"};

void warn(std::string message) { utils::log(utils::LogLevel::Warn, kHistoryTarget, message); }

json list_or_empty(const json& action, const char* key) {
  auto it = action.find(key);
  return it == action.end() ? json::array() : *it;
}

// The entity a mutation's id names for reading its current components.
std::optional<Entity> entity_for_lookup(const core::World& world, std::uint64_t id) {
  if (auto e = world.resolve_entity(id)) return e;
  // An id that resolves to nothing is tried as this world's own entity bits, and counts only while
  // that entity is alive.
  auto e = Entity::from_bits(id);
  return e && world.alive(*e) ? e : std::nullopt;
}

// Reserves the spawns' ids, then applies every command that names an entity
// of this world; a despawn takes the entity's tree along.
void apply_stable_commands(CanvasHost& host, const core::ComponentRegistry& registry, const std::vector<WC>& commands,
                           bool log_failures) {
  // Done for the whole list before the first command runs, so a command may name an entity that a
  // later one spawns.
  core::reserve_spawn_entities(host.world, commands);
  for (const WC& command : commands) {
    auto local = core::localize_world_command(host.world, registry, command);
    if (!local) continue;
    if (local->as<WC::Despawn>()) {
      if (auto e = Entity::from_bits(local->entity()); e && host.world.alive(*e)) {
        core::despawn_entity_tree(host.world, registry, *e);
      }
      continue;
    }
    if (auto applied = core::apply_world_command_core(registry, host.world, *local); !applied && log_failures) {
      warn("undo/redo apply failed: " + applied.error().debug_string());
    }
  }
}

}  // namespace

std::vector<WC> history_commands_from_mutations(const CanvasHost& host, const core::ComponentRegistry& registry,
                                                const std::vector<core::YrsMutation>& mutations) {
  // Only ids with something in the upper 32 bits take part: 4294967301 (2^32 + 5) shifts to 1 and
  // counts, while 5 shifts to 0 and its mutations are skipped.
  auto counts = [](const core::YrsMutation& m) { return (m.entity >> 32) != 0; };
  std::vector<std::uint64_t> created;
  for (const auto& m : mutations) {
    if (counts(m) && m.kind == Kind::Create && std::ranges::find(created, m.entity) == created.end()) {
      created.push_back(m.entity);
    }
  }
  auto is_created = [&](std::uint64_t id) { return std::ranges::find(created, id) != created.end(); };

  // Running component copies, one per entity and component key. The world doesn't change during
  // the conversion, so later mutations must build on these. With x and y both 0, setting x to 1
  // and then y to 2 gives commands carrying (1, 0) and (1, 2); rereading the world would make the
  // second (0, 2) and lose x.
  std::map<std::pair<std::uint64_t, std::string>, json> working;
  auto copy_of = [&](std::uint64_t id, const std::string& key) -> json& {
    auto [it, fresh] = working.try_emplace({id, key});
    if (fresh) {
      std::optional<json> current;
      if (auto e = entity_for_lookup(host.world, id)) {
        current = core::yrs_map::component_json_with_stable_ids(host.world, registry, *e, key);
      }
      // A component that can't be read from the world starts as an object holding just its type.
      it->second = current ? std::move(*current) : json{{"type", key}};
    }
    return it->second;
  };
  std::map<std::uint64_t, std::vector<std::string>> spawn_keys;
  auto remember = [&](std::uint64_t id, const std::string& key) {
    auto& keys = spawn_keys[id];
    if (std::ranges::find(keys, key) == keys.end()) keys.push_back(key);
  };
  // A null `value` erases the field. A copy that isn't an object, as an opaque value may be, stays
  // as it is.
  auto set_in = [&](json& copy, const core::YrsMutation& m, const json* value) {
    if (!copy.is_object()) return;
    if (value) {
      copy[m.field] = *value;
    } else {
      copy.erase(m.field);
    }
    if (!copy.contains("type")) copy["type"] = m.component;
  };

  std::vector<WC> commands;
  for (const auto& m : mutations) {
    if (!counts(m)) continue;
    switch (m.kind) {
      case Kind::SetField: {
        json& copy = copy_of(m.entity, m.component);
        set_in(copy, m, &m.value.get());
        // Fields of an entity created in this same list are gathered for its spawn instead of
        // becoming commands of their own.
        if (is_created(m.entity)) {
          remember(m.entity, m.component);
        } else {
          commands.emplace_back(WC::SetComponent{m.entity, copy});
        }
        break;
      }
      case Kind::SetTextField:
      case Kind::RemoveTextField: {
        json& copy = copy_of(m.entity, m.component);
        set_in(copy, m, m.kind == Kind::SetTextField ? &m.value.get() : nullptr);
        commands.emplace_back(WC::SetComponent{m.entity, copy});
        break;
      }
      case Kind::SetOpaque: {
        // Replaces the whole copy, so field mutations further on build on the opaque value.
        copy_of(m.entity, m.component) = m.value.get();
        if (is_created(m.entity)) {
          remember(m.entity, m.component);
        } else {
          commands.emplace_back(WC::SetComponent{m.entity, m.value});
        }
        break;
      }
      case Kind::RemoveComponent: commands.emplace_back(WC::RemoveComponent{m.entity, m.component}); break;
      case Kind::Create: break;
      case Kind::Delete: commands.emplace_back(WC::Despawn{m.entity}); break;
    }
  }
  std::vector<WC> spawns;
  for (std::uint64_t id : created) {
    std::vector<utils::JsonBox> components;
    // Read after the loop, so the spawn carries each component's final state. `at` can't throw: a
    // key is remembered only after its copy was made.
    for (const auto& key : spawn_keys[id]) components.emplace_back(working.at({id, key}));
    spawns.push_back(WC::Spawn{id, std::move(components)});
  }
  // Spawns go first, so that the remaining commands find their entities in place.
  commands.insert(commands.begin(), std::make_move_iterator(spawns.begin()), std::make_move_iterator(spawns.end()));
  return commands;
}

// Swaps the local edit mark for the history step mark, so the two aren't both left set by this
// call.
void mark_history_step(CanvasHost& host) {
  (void)host.world.resources().take<core::LocalEditMark>();
  host.world.resources().insert(core::HistoryStepMark{});
}

// Returns false, with no event sent, when the entry isn't an array, the registry is missing or no
// action's list could be read. True means at least one list was accepted; single commands in it
// may still have failed.
bool apply_history_step(CanvasHost& host, const json& entry, bool undo) {
  if (!entry.is_array() || !host.component_registry) return false;
  const core::ComponentRegistry& registry = *host.component_registry;
  const Keys keys = undo ? kUndoKeys : kRedoKeys;

  std::vector<const json*> walk;
  for (const json& action : entry) walk.push_back(&action);
  // Later actions may rest on earlier ones, so undoing [A, B] takes B back before A.
  if (undo) std::ranges::reverse(walk);

  json reported = json::array();
  bool applied = false;
  for (const json* action : walk) {
    if (!action->is_object()) continue;
    // A missing or empty mutation list falls through to the commands; one that fails to parse
    // skips the action entirely.
    if (auto list = action->find(keys.mutations); list != action->end() && list->is_array() && !list->empty()) {
      auto mutations = core::yrs_mutations_from_json(*list);
      if (!mutations) {
        warn(std::string("undo/redo: deserialize ") + keys.mutations + " failed: " + mutations.error());
        continue;
      }
      apply_stable_commands(host, registry, history_commands_from_mutations(host, registry, *mutations), false);
      applied = true;
      // The applied direction is reported as "forward", so for an undo this holds the action's
      // "inverse" list.
      reported.push_back(json{{"forward", list_or_empty(*action, keys.commands)},
                              {"inverse", list_or_empty(*action, keys.other)},
                              {"ops", *list}});
      continue;
    }
    auto list = action->find(keys.commands);
    if (list == action->end() || !list->is_array()) continue;
    auto commands = core::world_commands_from_json(*list);
    if (!commands) {
      // Not applied, so not reported either: the document must not get a
      // change the world never made.
      warn(std::string("undo/redo: deserialize ") + keys.commands + " failed: " + commands.error());
      continue;
    }
    apply_stable_commands(host, registry, *commands, true);
    applied = true;
    json report = *action;
    if (undo) {
      json forward = list_or_empty(*action, "forward");
      report["forward"] = list_or_empty(*action, "inverse");
      report["inverse"] = std::move(forward);
    }
    // This branch applied commands, so the report goes out without mutation lists, which after the
    // swap above would also point the wrong way.
    report.erase("ops");
    report.erase("inverse_ops");
    reported.push_back(std::move(report));
  }
  if (!applied) return false;

  host.world.tracker().everything_changed = true;
  mark_history_step(host);
  prune_dead_selection(host);
  // The flag has to stay set through the flush, since that is when queued events go out; the
  // toolbar event comes after it is cleared.
  internals(host).replaying_history = true;
  emit_host_event(host, HostEvent{"world_commit", json{{"actions", std::move(reported)}}});
  flush_host_events(host);
  internals(host).replaying_history = false;
  emit_selection_event(host, "toolbar_show");
  request_redraw(host);
  return true;
}

}  // namespace tarvel::renderer
