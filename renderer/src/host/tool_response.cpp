/*
 * Carries out what a tool asked for: it applies the commands to the world, spawns pasted records,
 * groups and selects them, and passes on events and a zoom. The command path and the paste path
 * both append forward/inverse pairs to one actions array, which goes out as a single world_commit
 * event. Pasting runs in a fixed order, since grouping needs the spawned entities and selecting
 * needs the groups. Spawn commands are rewritten from the world just before the commit, so
 * whatever was added to an entity in between can still be recorded.
 */
#include "tarvel/renderer/host/tool_response.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/core_factories.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/yrs_map/mutation_refs.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/log.hpp"
#include "link_click.hpp"

namespace tarvel::renderer {

namespace {

using nlohmann::json;
using WC = core::WorldCommand;

constexpr std::string_view kCommitsTarget = "tarvel_renderer::host::commits";
constexpr std::string_view kFollowerMarker = "__paste.follower";

// z + k without wrapping: a board full of elements at the top z keeps new
// ones on top instead of sending them to the bottom.
std::int32_t z_plus(std::int32_t z, std::size_t k) {
  // Capping k at 2^31 keeps the cast to a signed 64-bit value positive and the sum far from
  // overflow.
  const std::int64_t sum = std::int64_t{z} + static_cast<std::int64_t>(std::min<std::size_t>(k, 1u << 31));
  // Only the upper bound needs a clamp, because k never lowers z. With z at 2147483646 and k at 5
  // the sum is 2147483651, and the result is 2147483647.
  return static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

std::vector<utils::JsonBox> boxed(std::vector<json> values) { return {values.begin(), values.end()}; }

std::vector<json> unboxed(std::span<const utils::JsonBox> values) {
  std::vector<json> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(v.get());
  return out;
}

json command_json(const WC& command) { return core::world_command_to_json_value(command); }

// The world commands with the next z of the board written into every spawn,
// one step up per spawn.
std::vector<WC> stacked_commands(const CanvasHost& host, const core::ComponentRegistry& registry,
                                 std::vector<WC> commands) {
  // Read once and then counted up locally, because none of these commands has run yet. If the
  // board's next z is 8, three spawns get 8, 9 and 10, whatever other commands stand between them.
  std::int32_t z = next_z_index(host.world);
  for (WC& command : commands) {
    const auto* spawn = command.as<WC::Spawn>();
    if (!spawn) continue;
    const auto components = unboxed(spawn->components);
    // The spawn pointer looks into the command being replaced. The new value is complete before
    // the assignment, and the pointer must not be used after it.
    command = WC::Spawn{spawn->entity, boxed(core::with_z_index_in_components(registry, components, z))};
    z = z_plus(z, 1);
  }
  return commands;
}

// An entity for the selection that follows a paste; edit asks for its text editor to be opened as
// well.
struct SelectionItem {
  Entity entity;
  bool edit = false;
};

// Takes the follower marker out of the list; its leader's source id when it has one.
std::optional<std::uint64_t> take_follower_marker(std::vector<json>& components) {
  auto it = std::ranges::find_if(components, [](const json& c) {
    return c.is_object() && c.contains("type") && c["type"].is_string() &&
           c["type"].get_ref<const std::string&>() == kFollowerMarker;
  });
  // No result can mean no marker or a marker without a usable id. In the second case the marker is
  // still removed.
  if (it == components.end()) return std::nullopt;
  std::optional<std::uint64_t> leader;
  // Built in code or parsed from text, a non-negative integer is the id.
  if (auto source = it->find("leaderSource");
      source != it->end() && source->is_number_integer() && (source->is_number_unsigned() || source->get<std::int64_t>() >= 0)) {
    leader = source->get<std::uint64_t>();
  }
  // Erasing invalidates the iterator, so the leader's id has been read out by now.
  components.erase(it);
  return leader;
}

// References to pasted sources become the new entities; a component whose
// required reference was not pasted is dropped.
std::vector<json> remap_to_pasted(const core::ComponentRegistry& registry, std::vector<json> components,
                                  const std::unordered_map<std::uint64_t, Entity>& by_source) {
  // An id that was not among the pasted sources comes back unchanged.
  const core::RefMapping mapping = [&](std::uint64_t v) {
    auto it = by_source.find(v);
    return it == by_source.end() ? v : it->second.to_bits();
  };
  std::vector<json> kept;
  for (json& c : components) {
    const core::ComponentFactory* factory = nullptr;
    if (c.is_object()) {
      if (auto type = c.find("type"); type != c.end() && type->is_string()) {
        factory = registry.lookup(type->get_ref<const std::string&>());
      }
    }
    // The references are rewritten inside c itself, and a false result drops the component. One
    // without a known factory is kept untouched.
    if (factory && !factory->remap_entity_refs(c, mapping)) continue;
    kept.push_back(std::move(c));
  }
  return kept;
}

// The spawned list has one slot per paste record, empty where the spawn failed, because paste
// groups name their members by record index.
struct PasteResult {
  std::vector<std::optional<Entity>> spawned;  // per record
  std::vector<SelectionItem> items;
};

// Works in two rounds: first an entity is reserved for each record, then the components are filled
// in. That way a record can refer to one that comes later in the list.
PasteResult spawn_pasted(CanvasHost& host, const core::ComponentRegistry& registry,
                         std::span<const core::PasteSpawn> records, json& actions) {
  PasteResult out;
  std::vector<Entity> reserved;
  reserved.reserve(records.size());
  for (std::size_t k = 0; k < records.size(); ++k) reserved.push_back(core::spawn_client_entity(host.client_ids, host.world));
  std::unordered_map<std::uint64_t, Entity> by_source;
  for (std::size_t k = 0; k < records.size(); ++k) {
    // When two records share a source id, emplace keeps the first, so references go to that one. A
    // record without a source id cannot be referred to.
    if (records[k].source_id) by_source.emplace(*records[k].source_id, reserved[k]);
  }
  const std::int32_t z = next_z_index(host.world);
  for (std::size_t k = 0; k < records.size(); ++k) {
    const Entity e = reserved[k];
    // The step is the record's index, not a count of successes. With a next z of 5 and the second
    // of three records failing, the others get 5 and 7.
    std::vector<json> components =
        core::with_z_index_in_components(registry, unboxed(records[k].components), z_plus(z, k));
    // The marker has to leave the list before the spawn, as the same list also goes into the
    // recorded command. The link itself is inserted as a Follower once the entity is filled.
    const auto leader_source = take_follower_marker(components);
    components = remap_to_pasted(registry, std::move(components), by_source);
    const auto list = boxed(std::move(components));
    if (auto spawned = core::spawn_world_command_core(registry, host.world, e, list); !spawned) {
      utils::log(utils::LogLevel::Error, kCommitsTarget, "Failed to spawn entity: " + spawned.error().debug_string());
      // The reserved entity would stay behind empty, with a stable id of its own.
      (void)host.world.world_despawn(e);
      // An empty slot keeps later records at their own index.
      out.spawned.emplace_back();
      continue;
    }
    if (leader_source) {
      // If the leader was not pasted along, the entity simply gets no Follower.
      if (auto leader = by_source.find(*leader_source); leader != by_source.end()) {
        (void)host.world.insert(e, core::Follower{leader->second});
      }
    }
    out.spawned.emplace_back(e);
    actions.push_back(json{{"forward", json::array({command_json(WC::Spawn{e.to_bits(), list})})},
                           {"inverse", json::array({command_json(WC::Despawn{e.to_bits()})})}});
    if (records[k].select) {
      // The edit flag alone also puts a record on this list, and select_pasted selects whatever is
      // on it.
      out.items.push_back({e, records[k].edit});
    } else if (records[k].edit) {
      out.items.push_back({e, true});
    }
  }
  return out;
}

void group_pasted(CanvasHost& host, const core::ComponentRegistry& registry,
                  std::span<const std::vector<std::size_t>> groups, PasteResult& paste, json& actions) {
  for (const auto& indices : groups) {
    std::vector<Entity> members;
    for (std::size_t i : indices) {
      // Indices out of range and records that failed to spawn are skipped.
      if (i < paste.spawned.size() && paste.spawned[i]) members.push_back(*paste.spawned[i]);
    }
    // A group of records 0 and 1 where 1 failed leaves one member, so no group is made and entity
    // 0 stays on its own.
    if (members.size() < 2) continue;
    // A stable id like its members', or the document would get the local
    // entity value as the group's id.
    const Entity g = core::spawn_client_entity(host.client_ids, host.world);
    (void)host.world.insert(g, core::Group{});
    (void)host.world.insert(g, core::Transform{0, 0, 1, 1, 0});
    (void)host.world.insert(g, core::GroupMembers{members});
    // Membership is stored on both sides, the list on the group and a back link on each member.
    // Both are in place before the bounds are computed, since that call is given only the group.
    for (Entity m : members) (void)host.world.insert(m, core::GroupMember{g});
    if (auto bounds = group_local_bounds(host, g)) {
      (void)host.world.insert(g, core::BoundingBox{bounds->min_x, bounds->min_y, bounds->max_x, bounds->max_y});
    }
    const auto components = core::entity_components_to_json(registry, host.world, g);
    if (!components.empty()) {
      // The forward list spawns the group before members refer to it. The inverse runs the other
      // way: memberships come off in reverse order and the group is despawned last.
      json forward = json::array({command_json(WC::Spawn{g.to_bits(), boxed(components)})});
      json inverse = json::array();
      std::vector<Entity> with_member_json;
      for (Entity m : members) {
        if (auto member = core::group_member_to_json(registry, host.world, m)) {
          forward.push_back(command_json(WC::AddComponent{m.to_bits(), *member}));
          with_member_json.push_back(m);
        }
      }
      for (auto it = with_member_json.rbegin(); it != with_member_json.rend(); ++it) {
        inverse.push_back(command_json(WC::RemoveComponent{it->to_bits(), "group.member"}));
      }
      inverse.push_back(command_json(WC::Despawn{g.to_bits()}));
      actions.push_back(json{{"forward", std::move(forward)}, {"inverse", std::move(inverse)}});
    }
    // The group stands in for its members, so items A, B and C with a group of A and B become C
    // and the group. The members' edit flags go with them.
    std::erase_if(paste.items, [&](const SelectionItem& item) { return std::ranges::find(members, item.entity) != members.end(); });
    paste.items.push_back({g, false});
  }
}

void select_pasted(CanvasHost& host, std::span<const SelectionItem> items) {
  auto& state = host.tool_state();
  state.selection.clear();
  state.clear_overlays();
  // The old editing list is moved into a local, so ending the edits does not iterate over state
  // that the calls might touch. The clear makes the moved-from vector reliably empty.
  const std::vector<Entity> editing = std::move(state.editing);
  state.editing.clear();
  for (Entity e : editing) core::element_end_text_edit(host.behaviors(), host.world, e);
  if (!editing.empty()) state.changed = true;

  std::optional<Entity> edited;
  for (const auto& item : items) {
    state.selection.push_back(item.entity);
    // With several items marked for editing, the last one wins.
    if (item.edit) edited = item.entity;
  }
  if (edited) {
    state.add_editing_entity(*edited);
    core::element_begin_text_edit(host.behaviors(), host.world, *edited, std::nullopt);
  }
  state.changed = true;

  const std::vector<Entity> selection = state.selection;
  const auto geometry = compute_selection_geometry(host, selection);
  if (selection.size() == 1) {
    // A single element shows its own frame, rotation included, while a connector gets no frame at
    // all.
    const Entity e = selection.front();
    if (!core::element_is_connector(host.behaviors(), host.world, e)) {
      if (auto frame = core::element_selection_frame(host.behaviors(), host.world, e)) {
        const std::uint8_t mode = core::element_handle_mode(host.behaviors(), host.world, e);
        core::SelectionFrameItem item;
        item.handle_mode = mode;
        // The rotation handle is left out for handle mode 3 and for entities that carry
        // NoRotation.
        item.rotation_handle = mode != 3 && !host.world.has<core::NoRotation>(e) ? 1 : 0;
        item.min_x = frame->rect.min_x;
        item.min_y = frame->rect.min_y;
        item.max_x = frame->rect.max_x;
        item.max_y = frame->rect.max_y;
        item.rotation = frame->rotation;
        state.push_overlay(item);
      }
    }
  } else if (geometry) {
    // Several elements share one box around their joint geometry, with no rotation set on it.
    core::SelectionFrameItem item;
    item.handle_mode = 0;
    item.rotation_handle = 1;
    item.min_x = geometry->min_x;
    item.min_y = geometry->min_y;
    item.max_x = geometry->max_x;
    item.max_y = geometry->max_y;
    state.push_overlay(item);
  }
  emit_host_event(host, selection_payload_json(host, selection, geometry, "toolbar_show"));
}

bool is_core_component(std::string_view key) {
  // Built on the first call and kept from then on. The transparent comparator lets a string_view
  // be looked up without making a string.
  static const std::set<std::string, std::less<>> keys = [] {
    std::set<std::string, std::less<>> out;
    for (const auto& factory : core::make_core_factories()) out.emplace(factory->component_key());
    return out;
  }();
  return keys.contains(key);
}

// A component another plugin put into the spawn beside the element's own (a layout container's
// "layout-item" for a pasted element), as the entity holds it now. Core components and other
// elements' own components stay out: a new shape's position lives in its "shape" alone.
void keep_plugin_components(const CanvasHost& host, const core::ComponentRegistry& registry, Entity e,
                            const json& asked, std::vector<json>& components) {
  if (!asked.is_array()) return;
  // Looks at the live list, so a key that appears twice in the asked components is added just
  // once.
  const auto written = [&](std::string_view key) {
    return std::ranges::any_of(components, [&](const json& c) {
      return utils::json_string_member(c, "type").value_or(std::string()) == key;
    });
  };
  for (const json& c : asked) {
    const auto key = utils::json_string_member(c, "type");
    if (!key || is_core_component(*key) || written(*key)) continue;
    const core::ComponentFactory* factory = registry.lookup(*key);
    if (factory == nullptr || factory->element_type()) continue;
    // The value comes from the world; the asked component only supplies the key.
    if (auto value = factory->to_element_json(host.world, e)) components.push_back(std::move(*value));
  }
}

// Spawns go out with what the entity holds now (group membership, derived
// components), not with what the tool asked for.
void refresh_spawns(const CanvasHost& host, const core::ComponentRegistry& registry, json& actions) {
  for (json& action : actions) {
    auto forward = action.find("forward");
    if (forward == action.end() || !forward->is_array()) continue;
    for (json& command : *forward) {
      if (!command.is_object() || command.value("type", "") != "spawn") continue;
      auto entity = command.find("entity");
      if (entity == command.end() || !entity->is_number_unsigned()) continue;
      const auto e = Entity::from_bits(entity->get<std::uint64_t>());
      // An entity that a later command despawned again keeps the components it was asked to have.
      if (!e || !host.world.alive(*e)) continue;
      auto components = core::entity_components_to_json(registry, host.world, *e);
      if (components.empty()) continue;
      if (const auto asked = command.find("components"); asked != command.end()) {
        // Must run before the assignment below, because asked points into the very list that gets
        // replaced.
        keep_plugin_components(host, registry, *e, *asked, components);
      }
      command["components"] = json(std::move(components));
    }
  }
}

}  // namespace

void host_apply_tool_response(CanvasHost& host, core::ToolResponse response) {
  if (response.next_tool) host.tool_manager.set_active_tool_default(*response.next_tool, host.world, host.behaviors());
  // Taken up front, since the commands are moved out further down.
  const bool had_changes = !response.commands.empty() || !response.paste_entities.empty();
  // Without a registry neither commands nor pasted records are applied, but the events, the zoom
  // and the tool switch still go through.
  const core::ComponentRegistry* registry = host.component_registry;

  json actions = json::array();
  if (registry && !response.commands.empty()) {
    // A tool's spawn that names no entity gets one here, as a pasted element does.
    for (WC& command : response.commands) {
      if (auto* spawn = command.as<WC::Spawn>(); spawn && !Entity::from_bits(spawn->entity)) {
        spawn->entity = core::spawn_client_entity(host.client_ids, host.world).to_bits();
      }
    }
    const std::vector<WC> commands = stacked_commands(host, *registry, std::move(response.commands));
    // Entities and their stable ids are set up for the whole batch before the first command runs.
    core::yrs_map::prespawn_command_entities(host.world, commands);
    for (const WC& command : commands) {
      if (!command.as<WC::Spawn>()) continue;
      if (auto e = Entity::from_bits(command.entity()); e && host.world.alive(*e)) ensure_entity_stable_id(host, *e);
    }
    // Each action is built just before its command runs and kept only when
    // the command took effect: the document must not get what the world refused.
    bool had_despawn = false;
    std::map<std::string, std::vector<Entity>, std::less<>> after_despawn;
    for (const WC& command : commands) {
      had_despawn = had_despawn || command.as<WC::Despawn>() != nullptr;
      auto action = command_history_pair(host, command, *registry);
      // The command is applied even when no history pair could be built; it then just leaves no
      // action.
      if (apply_batch_command(host, command, *registry, after_despawn) && action) actions.push_back(std::move(*action));
    }
    // The follow-up work collected in after_despawn runs once, after the whole batch.
    run_after_despawns(host, after_despawn);
    if (had_despawn) prune_dead_selection(host);
  }

  if (registry && !response.paste_entities.empty()) {
    // Comes after the commands, so the next z read for the paste already counts what they spawned.
    PasteResult paste = spawn_pasted(host, *registry, response.paste_entities, actions);
    group_pasted(host, *registry, response.paste_groups, paste, actions);
    // If nothing is to be selected, the current selection stays as it is.
    if (!paste.items.empty()) select_pasted(host, paste.items);
  }

  for (HostEvent& event : response.host_events) {
    // Gets the event before it is moved into the emit call.
    fly_to_link_target(host, event);
    emit_host_event(host, std::move(event));
  }

  if (registry && !actions.empty()) {
    // Has to wait until grouping is done, or the pasted members' spawns would go out without their
    // membership.
    refresh_spawns(host, *registry, actions);
    emit_host_event(host, HostEvent{"world_commit", json{{"actions", std::move(actions)}}});
  }
  if (response.zoom_to) {
    const auto& b = *response.zoom_to;
    zoom_to_bounds(host, core::Rect{b.min_x, b.min_y, b.max_x, b.max_y});
  }
  emit_active_tool(host);
  if (had_changes || host.tool_state().changed) request_redraw(host);
}

}  // namespace tarvel::renderer
