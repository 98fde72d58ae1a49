#include "tarvel/renderer/host/plugin_commands.hpp"

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/ecs/first_generation.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/setup.hpp"

namespace tarvel::renderer {

namespace {

using nlohmann::json;
// A command's JSON as world_command_to_json writes it, its component copied once; the members
// go in in key order, each at the end of the map.
json command_json(const char* tag, std::uint64_t entity, const char* key, json value) {
  json out(json::value_t::object);
  json::object_t& o = out.get_ref<json::object_t&>();
  o.emplace_hint(o.end(), key, std::move(value));
  o.emplace_hint(o.end(), "entity", entity);
  o.emplace_hint(o.end(), "type", tag);
  return out;
}

// A host without its own history drops a commit's undo writes unread.
InverseOps inverse_ops_of(const CanvasHost& host) { return history_recorded(host) ? InverseOps::yes : InverseOps::no; }

// Without references inside its components, the only entity values of a change are its own:
// written as the stable id at once, the commit needs no second walk to rewrite them.
bool commit_names_stable_ids(const core::ComponentRegistry& registry, const ComponentSnapshot& before,
                             const ComponentSnapshot& after) {
  return holds_no_entity_refs(registry, before) && holds_no_entity_refs(registry, after);
}

std::uint64_t commit_entity_value(const CanvasHost& host, Entity e, bool stable_id) {
  return stable_id ? host.world.stable_id_from_entity_bits(e.to_bits()) : e.to_bits();
}

// A host without its own history hands the document writes of a commit of stable ids over
// typed: nothing else reads them.
bool typed_ops_of(const CanvasHost& host, bool stable_ids) { return stable_ids && !history_recorded(host); }

// Every action has its ops, so only the entity values are left for the host to rewrite, and
// none when they were written as stable ids already. `below_bits`: every one of them is a
// stable id below the entity bits, so the write has nothing to bind in the commit either.
// `ops`: the actions' writes when they were built typed, which only a commit of stable ids is.
void publish_commit_actions(CanvasHost& host, json actions, bool stable_ids, bool below_bits,
                            std::optional<core::CommitOps> ops = std::nullopt) {
  json payload = json::object();
  payload["actions"] = std::move(actions);
  if (stable_ids) {
    emit_normalised_world_commit(host, std::move(payload),
                                 below_bits ? core::CommitEntityValues::stable_ids_only : core::CommitEntityValues::unknown,
                                 std::move(ops));
  } else {
    emit_host_event(host, HostEvent{"world_commit", std::move(payload)});
  }
}

}  // namespace

ComponentSnapshot components_by_type(std::span<const json> components) {
  ComponentSnapshot snapshot;
  for (const json& c : components) {
    if (!c.is_object()) continue;
    auto it = c.find("type");
    if (it == c.end() || !it->is_string()) continue;
    snapshot.insert_or_assign(it->get<std::string>(), c);
  }
  return snapshot;
}

std::optional<ComponentSnapshot> entity_component_snapshot(const CanvasHost& host, Entity e) {
  if (!host.component_registry) return std::nullopt;
  // As components_by_type, the components moved in rather than copied.
  ComponentSnapshot snapshot;
  for (json& c : core::entity_components_to_json(*host.component_registry, host.world, e)) {
    if (!c.is_object()) continue;
    auto it = c.find("type");
    if (it == c.end() || !it->is_string()) continue;
    std::string key = it->get<std::string>();
    snapshot.insert_or_assign(std::move(key), std::move(c));
  }
  return snapshot;
}

namespace {

// Whether a component kept under one key differs (JSON equality, 1 equal to 1.0) from before to
// after. A field-wise component of two objects gets a write for every field that is not strictly
// equal or is on one side only, and strict equality implies equality: only those fields, and its
// "type", which gets no write, can differ.
bool differs(const core::ComponentRegistry& registry, const std::string& key, const json& was, const json& now,
             std::span<const core::YrsMutation> writes) {
  if (!was.is_object() || !now.is_object() ||
      core::yrs_map::mutation_storage_mode(&registry, key) != core::StorageMode::field_lww) {
    return was != now;
  }
  const auto member = [](const json& object, std::string_view name) -> const json* {
    const auto& o = object.get_ref<const json::object_t&>();
    const auto it = o.find(name);
    return it == o.end() ? nullptr : &it->second;
  };
  const json* was_type = member(was, "type");
  const json* now_type = member(now, "type");
  if ((was_type == nullptr) != (now_type == nullptr) || (was_type && *was_type != *now_type)) return true;
  for (const core::YrsMutation& m : writes) {
    if (m.component != key) continue;
    if (m.kind != core::YrsMutationKind::SetField) return was != now;
    const json* w = member(was, m.field);
    const json* n = member(now, m.field);
    if ((w == nullptr) != (n == nullptr) || (w && *w != *n)) return true;
  }
  return false;
}

}  // namespace

bool holds_no_entity_refs(const core::ComponentRegistry& registry, const ComponentSnapshot& snapshot) {
  for (const auto& [key, component] : snapshot) {
    const core::ComponentFactory* factory = registry.lookup(key);
    if (factory && !factory->entity_ref_fields().empty()) return false;
  }
  return true;
}

std::optional<json> build_commit_actions(const core::ComponentRegistry& registry, std::uint64_t bits,
                                         ComponentSnapshot before, ComponentSnapshot after, InverseOps inverse_ops,
                                         std::vector<core::YrsMutation>* typed_ops) {
  // The document writes first: they tell most changed components apart without a second walk.
  std::vector<core::YrsMutation> done;
  std::vector<core::YrsMutation> undo;
  if (inverse_ops == InverseOps::yes) {
    auto diff = core::yrs_map::diff_components_both_ways(bits, before, after, &registry);
    done = std::move(diff.forward);
    undo = std::move(diff.inverse);
  } else {
    done = core::yrs_map::diff_components_to_yrs_mutations_plain(bits, before, after, &registry);
  }
  // The changed keys in key order, as both maps keep them; the commands then take the components.
  struct Change {
    ComponentSnapshot::iterator was, now;
  };
  std::vector<Change> changed;
  for (auto b = before.begin(), a = after.begin(); b != before.end() || a != after.end();) {
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      changed.push_back({b++, after.end()});
    } else if (b == before.end() || a->first < b->first) {
      changed.push_back({before.end(), a++});
    } else {
      if (differs(registry, b->first, b->second, a->second, done)) changed.push_back({b, a});
      ++b;
      ++a;
    }
  }
  if (changed.empty()) return std::nullopt;

  json ops;
  if (typed_ops) {
    typed_ops->insert(typed_ops->end(), std::make_move_iterator(done.begin()), std::make_move_iterator(done.end()));
  } else {
    ops = core::yrs_mutations_to_json(std::move(done));
  }
  json undo_ops;
  if (inverse_ops == InverseOps::yes) undo_ops = core::yrs_mutations_to_json(std::move(undo));
  json forward = json::array();
  json inverse = json::array();
  forward.get_ref<json::array_t&>().reserve(changed.size());
  inverse.get_ref<json::array_t&>().reserve(changed.size());
  for (const auto& [was, now] : changed) {
    if (was == before.end()) {
      forward.push_back(command_json("add_component", bits, "component", std::move(now->second)));
      inverse.push_back(command_json("remove_component", bits, "component_type", now->first));
    } else if (now == after.end()) {
      forward.push_back(command_json("remove_component", bits, "component_type", was->first));
      inverse.push_back(command_json("add_component", bits, "component", std::move(was->second)));
    } else {
      forward.push_back(command_json("set_component", bits, "component", std::move(now->second)));
      inverse.push_back(command_json("set_component", bits, "component", std::move(was->second)));
    }
  }
  std::ranges::reverse(inverse.get_ref<json::array_t&>());

  // In key order: "forward", "inverse", "inverse_ops", "ops".
  json action(json::value_t::object);
  json::object_t& o = action.get_ref<json::object_t&>();
  o.emplace_hint(o.end(), "forward", std::move(forward));
  o.emplace_hint(o.end(), "inverse", std::move(inverse));
  if (inverse_ops == InverseOps::yes) o.emplace_hint(o.end(), "inverse_ops", std::move(undo_ops));
  if (!typed_ops) o.emplace_hint(o.end(), "ops", std::move(ops));
  return action;
}

void commit_entity_update(CanvasHost& host, Entity e, const ComponentSnapshot& before) {
  if (!host.component_registry) return;
  auto after = entity_component_snapshot(host, e);
  const bool direct = commit_names_stable_ids(*host.component_registry, before, *after);
  const std::uint64_t value = commit_entity_value(host, e, direct);
  std::optional<core::CommitOps> ops;
  if (typed_ops_of(host, direct)) ops.emplace();
  auto action = build_commit_actions(*host.component_registry, value, before, std::move(*after), inverse_ops_of(host),
                                     ops ? &ops->ops : nullptr);
  if (!action) return;
  if (ops) ops->ends.push_back(ops->ops.size());
  publish_commit_actions(host, json::array({std::move(*action)}), direct, value < ecs::kFirstEntityBits, std::move(ops));
}

void apply_plugin_command(CanvasHost& host, std::string_view plugin_id, std::span<const Entity> entities,
                          const json& argument) {
  const auto& plugins = host.plugin_descriptors();
  const scene::PluginDescriptor* plugin = scene::plugin_by_id(plugins, plugin_id);
  if (!plugin && !entities.empty()) plugin = scene::find_plugin_for_entity(plugins, host.world, entities.front());
  if (!plugin) return;

  const core::ComponentRegistry* registry = host.component_registry;
  // An owner shared by several commanded entities is recorded once: one
  // action per owner, so undo cannot restore it twice from two snapshots.
  std::vector<std::pair<Entity, ComponentSnapshot>> before;
  if (registry) {
    std::unordered_set<Entity> recorded;
    before.reserve(entities.size());
    for (Entity e : entities) {
      const Entity target = core::find_owner_entity(*registry, host.world, e).value_or(e);
      if (!recorded.insert(target).second) continue;
      before.emplace_back(target, *entity_component_snapshot(host, target));
    }
  }

  plugin->apply_props(host.world, entities, argument);
  if (!entities.empty()) {
    const auto* owner_plugin = scene::find_plugin_for_entity(plugins, host.world, entities.front());
    if (owner_plugin && owner_plugin->id() != plugin->id()) {
      owner_plugin->after_foreign_props(host.world, entities, plugin->id());
    }
  }

  if (registry) {
    for (Entity e : entities) {
      auto owner = core::find_owner_entity(*registry, host.world, e);
      if (!owner) continue;
      registry->for_each_factory([&](const core::ComponentFactory& f) { f.sync_owner_from_child(host.world, *owner, e); });
    }
    std::vector<ComponentSnapshot> after;
    after.reserve(before.size());
    bool direct = true;
    for (auto& [target, snapshot] : before) {
      after.push_back(std::move(*entity_component_snapshot(host, target)));
      direct = direct && commit_names_stable_ids(*registry, snapshot, after.back());
    }
    json actions = json::array();
    actions.get_ref<json::array_t&>().reserve(before.size());
    std::optional<core::CommitOps> ops;
    if (typed_ops_of(host, direct)) {
      ops.emplace();
      ops->ops.reserve(before.size());
      ops->ends.reserve(before.size());
    }
    bool below_bits = true;
    for (std::size_t i = 0; i < before.size(); ++i) {
      auto& [target, snapshot] = before[i];
      const std::uint64_t value = commit_entity_value(host, target, direct);
      if (auto action = build_commit_actions(*registry, value, std::move(snapshot), std::move(after[i]), inverse_ops_of(host),
                                             ops ? &ops->ops : nullptr)) {
        actions.push_back(std::move(*action));
        if (ops) ops->ends.push_back(ops->ops.size());
        below_bits = below_bits && value < ecs::kFirstEntityBits;
      }
    }
    if (!actions.empty()) publish_commit_actions(host, std::move(actions), direct, below_bits, std::move(ops));
  }

  {
    auto& state = host.tool_state();
    state.clear_overlays();
    state.remove_named("select.frame_cache");
    state.changed = true;
  }
  emit_selection_event(host, "toolbar_show");
  flush_host_events(host);
  request_redraw(host);
}

// Written twice for every moved element: the members go in in key order, each at the end of
// the map, and no initializer list is copied into place.
json transform_to_component_json(const core::Transform& t) {
  const auto pair = [](float a, float b) {
    json::array_t p;
    p.reserve(2);
    p.emplace_back(a);
    p.emplace_back(b);
    return json(std::move(p));
  };
  json out(json::value_t::object);
  json::object_t& o = out.get_ref<json::object_t&>();
  o.emplace_hint(o.end(), "position", pair(t.x, t.y));
  o.emplace_hint(o.end(), "rotation", t.rotation);
  o.emplace_hint(o.end(), "scale", pair(t.scale_x, t.scale_y));
  o.emplace_hint(o.end(), "type", "transform");
  return out;
}

}  // namespace tarvel::renderer
