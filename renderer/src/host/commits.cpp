/*
 * Applies batches of world commands to the host's world and reports them as undoable history. For
 * each command, apply_world_commands first asks command_history_pair for a forward and inverse
 * list, since the inverse is read from the world as it stands before the change, and then applies
 * the command. The pairs of one batch leave together in a single world_commit event. Plugins hear
 * about despawns twice: before a tree goes, and again once the whole batch is through. The
 * remaining functions answer questions about the selection and text editing.
 */
#include "tarvel/renderer/host/commits.hpp"

#include <algorithm>

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/entity_link.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/components/entity_link.hpp"
#include "tarvel/core/yrs_map/mutation_refs.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/setup.hpp"

namespace tarvel::renderer {

namespace {

using nlohmann::json;
using WC = core::WorldCommand;

// Empty for a component that is not an object or has no string "type"; such a component cannot be
// looked up or undone by key.
std::optional<std::string> string_type(const json& component) {
  if (!component.is_object()) return std::nullopt;
  auto it = component.find("type");
  if (it == component.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Bits that do not form an entity and entities that are already dead both come back empty.
std::optional<Entity> live_entity(const core::World& world, std::uint64_t bits) {
  auto e = Entity::from_bits(bits);
  return e && world.alive(*e) ? e : std::nullopt;
}

std::optional<json> current_json(const CanvasHost& host, const core::ComponentRegistry& registry,
                                 std::uint64_t bits, std::string_view key) {
  auto e = live_entity(host.world, bits);
  if (!e) return std::nullopt;
  return core::component_json_by_key(registry, host.world, *e, key);
}

json pair(json forward, json inverse) {
  json action = json::object();
  action["forward"] = std::move(forward);
  action["inverse"] = std::move(inverse);
  return action;
}

std::vector<Entity> tree_of(const CanvasHost& host, const core::ComponentRegistry& registry, Entity e) {
  std::vector<Entity> tree;
  if (!host.world.alive(e)) return tree;
  core::collect_entity_tree(host.world, registry, e, tree);
  // The collection ends with the entity; the record starts with it.
  std::ranges::reverse(tree);
  return tree;
}

// The live elements outside `tree` whose link points into it through the world's LinkIndex.
std::vector<Entity> sources_linking_into(const core::World& world, const std::vector<Entity>& tree) {
  std::vector<Entity> out;
  const core::LinkIndex* index = world.resources().get<core::LinkIndex>();
  if (!index || index->backlinks.empty()) return out;
  for (Entity t : tree) {
    const auto back = index->backlinks.find(t);
    if (back == index->backlinks.end()) continue;
    for (Entity s : back->second)
      if (world.alive(s) && world.has<core::EntityLink>(s) && std::ranges::find(tree, s) == tree.end()) out.push_back(s);
  }
  // An element that links to two members of the tree is collected twice. Sorting by bits brings
  // the copies together for unique and makes the order of the recorded commands independent of the
  // order in the index.
  std::ranges::sort(out, {}, [](Entity e) { return e.to_bits(); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

// Must run before the command is applied, because old values are read from the live world. An
// empty result means the command leaves no history; apply_world_commands still applies it.
std::optional<json> command_history_pair(const CanvasHost& host, const WC& command,
                                         const core::ComponentRegistry& registry) {
  const json forward = json::array({core::world_command_to_json_value(command)});
  const std::uint64_t entity = command.entity();
  if (const auto* spawn = command.as<WC::Spawn>()) {
    for (const auto& c : spawn->components) {
      auto type = string_type(c.get());
      if (!type) continue;
      // One component type excluded from history keeps the whole spawn out of it. Types the
      // registry does not know do not count as excluded.
      if (const auto* f = registry.lookup(*type); f && f->excluded_from_history()) return std::nullopt;
    }
    return pair(forward, json::array({core::world_command_to_json_value(WC::Despawn{entity})}));
  }
  if (command.as<WC::Despawn>()) {
    auto e = live_entity(host.world, entity);
    if (!e) return std::nullopt;
    const auto tree = tree_of(host, registry, *e);
    if (tree.empty()) return std::nullopt;
    json fwd = json::array();
    json inv = json::array();
    // The despawn takes the links into the tree off the elements outside it: the document
    // loses them with it, and undo puts them back.
    const std::vector<Entity> linking = sources_linking_into(host.world, tree);
    // These removals stand ahead of the despawns, and the inverse adds the links back after its
    // spawns, so on undo the target is there again before a link to it.
    for (Entity s : linking) fwd.push_back(core::world_command_to_json_value(WC::RemoveComponent{s.to_bits(), "link"}));
    // On a board every element the document holds has an id; children a plugin makes (text
    // runs, a frame's title, a stack's sheets) have none and are not in the document: their
    // deletes would write empty dead entities there. The despawn takes them along, and the
    // plugin makes them again for the restored element, so both sides name only the element
    // and its children with ids.
    const bool on_board = host.world.entity_stable_id(*e).has_value();
    const auto written = [&](Entity t) { return !on_board || t == *e || host.world.entity_stable_id(t).has_value(); };
    for (Entity t : tree)
      if (written(t)) fwd.push_back(core::world_command_to_json_value(WC::Despawn{t.to_bits()}));
    // Walking backwards makes undo the mirror of the deletion: for a tree of A, B, C the forward
    // side despawns A, B, C and the inverse spawns C, B, A.
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
      if (!written(*it)) continue;
      auto components = core::entity_components_to_json(registry, host.world, *it);
      if (components.empty()) continue;
      std::vector<utils::JsonBox> boxed(components.begin(), components.end());
      inv.push_back(core::world_command_to_json_value(WC::Spawn{it->to_bits(), std::move(boxed)}));
    }
    for (Entity s : linking) {
      if (auto link = current_json(host, registry, s.to_bits(), "link"))
        inv.push_back(core::world_command_to_json_value(WC::AddComponent{s.to_bits(), *link}));
    }
    return pair(std::move(fwd), std::move(inv));
  }
  if (const auto* add = command.as<WC::AddComponent>()) {
    auto type = string_type(add->component.get());
    if (!type) return std::nullopt;
    // Adding over an existing component replaces it; undo brings the old value back.
    if (auto old = current_json(host, registry, entity, *type)) {
      return pair(forward, json::array({core::world_command_to_json_value(WC::SetComponent{entity, *old})}));
    }
    return pair(forward, json::array({core::world_command_to_json_value(WC::RemoveComponent{entity, *type})}));
  }
  if (const auto* remove = command.as<WC::RemoveComponent>()) {
    json inv = json::array();
    // Removing a component the entity does not have leaves the inverse empty, so undoing it
    // changes nothing.
    if (auto old = current_json(host, registry, entity, remove->component_type)) {
      inv.push_back(core::world_command_to_json_value(WC::AddComponent{entity, *old}));
    }
    return pair(forward, std::move(inv));
  }
  // The other command kinds have returned above, so this one is taken to be a SetComponent without
  // a check. A new kind has to be handled before this line, or set would be null.
  const auto* set = command.as<WC::SetComponent>();
  auto type = string_type(set->component.get());
  if (!type) return std::nullopt;
  // Setting a component that was absent creates it, so the inverse is a removal in that case and
  // the old value otherwise.
  if (auto old = current_json(host, registry, entity, *type)) {
    return pair(forward, json::array({core::world_command_to_json_value(WC::SetComponent{entity, *old})}));
  }
  return pair(forward, json::array({core::world_command_to_json_value(WC::RemoveComponent{entity, *type})}));
}

bool apply_batch_command(CanvasHost& host, const WC& command, const core::ComponentRegistry& registry,
                         std::map<std::string, std::vector<Entity>, std::less<>>& after_despawn) {
  if (command.as<WC::Despawn>()) {
    auto e = live_entity(host.world, command.entity());
    // A child whose parent went earlier in the same batch is already dead here; false keeps it out
    // of the commit.
    if (!e) return false;
    const auto tree = tree_of(host, registry, *e);
    for (const auto& [id, d] : host.plugin_descriptors().by_id) {
      // Asked while the tree is still alive, so a plugin can read the components of what is about
      // to go. What it returns is gathered under its id across the batch and handed back by
      // run_after_despawns.
      auto wanted = d->on_despawn(host.world, tree);
      if (!wanted.empty()) {
        auto& list = after_despawn[std::string(id)];
        list.insert(list.end(), wanted.begin(), wanted.end());
      }
    }
    core::despawn_entity_tree(host.world, registry, *e);
    return true;
  }
  return core::apply_world_command_core(registry, host.world, command).has_value();
}

// Goes through the plugins in order of id, as the map is sorted, and passes over ids that no
// longer resolve to a plugin.
void run_after_despawns(CanvasHost& host, const std::map<std::string, std::vector<Entity>, std::less<>>& collected) {
  for (const auto& [id, entities] : collected) {
    if (const auto* d = scene::plugin_by_id(host.plugin_descriptors(), id)) d->after_despawns(host.world, entities);
  }
}

void apply_world_commands(CanvasHost& host, std::span<const WC> commands, const core::ComponentRegistry& registry) {
  core::yrs_map::prespawn_command_entities(host.world, commands);
  // A spawn of a reserved local entity (a table's new cells) gets its stable id before the
  // commit is written, as a tool's spawn does.
  for (const WC& command : commands) {
    if (!command.as<WC::Spawn>()) continue;
    if (auto e = Entity::from_bits(command.entity()); e && host.world.alive(*e)) ensure_entity_stable_id(host, *e);
  }
  json actions = json::array();
  bool had_despawn = false;
  std::map<std::string, std::vector<Entity>, std::less<>> after_despawn;
  for (const WC& command : commands) {
    had_despawn = had_despawn || command.as<WC::Despawn>() != nullptr;
    auto action = command_history_pair(host, command, registry);
    // The apply stands on the left of && so that a command without history still runs. Two sets of
    // one value from 1 to 2 to 3 record inverses 1 and 2, so undo has to take the actions from
    // last to first.
    if (apply_batch_command(host, command, registry, after_despawn) && action) actions.push_back(std::move(*action));
  }
  // Waits for the end of the batch, so plugins see the world with all its commands applied, and
  // runs before the commit event goes out.
  run_after_despawns(host, after_despawn);
  if (!actions.empty()) emit_host_event(host, HostEvent{"world_commit", json{{"actions", std::move(actions)}}});
  // Dead entities leave the selection before the selection update below is queued.
  if (had_despawn) prune_dead_selection(host);
  auto& state = host.tool_state();
  state.clear_overlays();
  state.remove_named("select.frame_cache");
  state.changed = true;
  if (!plugin_claims_selection(host)) queue_selection_update(host, "world_commands_applied");
  request_redraw(host);
}

std::optional<json> selection_snapshot(CanvasHost& host) {
  // A copy, as the call below receives the host as mutable along with the list.
  const std::vector<Entity> selection = host.tool_state().selection;
  if (selection.empty()) return std::nullopt;
  HostEvent event = completed_selection_event(host, selection, "snapshot");
  return event.payload ? std::optional<json>(event.payload->get()) : std::nullopt;
}

std::optional<core::Rect> entity_selection_frame(CanvasHost& host, Entity e) {
  std::optional<core::OrientedFrame> frame;
  // During a drag the preview transform wins over the stored one, so the frame follows what is on
  // screen.
  if (auto preview = host.tool_state().preview_transform(e)) {
    frame = core::element_selection_frame_with(host.behaviors(), host.world, e, *preview);
  } else {
    frame = core::element_selection_frame(host.behaviors(), host.world, e);
  }
  if (!frame) return std::nullopt;
  return frame->rect;
}

bool is_text_editing(const core::ToolState& state) { return !state.editing.empty(); }

}  // namespace tarvel::renderer
