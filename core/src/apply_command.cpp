/*
 * Rewrites world commands from stable ids to local entity bits, applies them to the ECS world, and
 * builds the commands that undo them. Component JSON is handled by the factory the registry holds
 * for its "type", so the functions here only choose factories, order their work and roll back
 * failures. Localizing comes first, because the apply, hook and inverse functions read a command's
 * entity as local bits. An inverse has to be built before its command is applied, since it is read
 * from the world's current state. The change hooks for a command's own components are a separate
 * call, not part of applying it.
 */
#include "tarvel/core/apply_command.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "json_fields.hpp"
#include "tarvel/core/components/hierarchy.hpp"

namespace tarvel::core {

using nlohmann::json;
using WC = WorldCommand;

namespace {

// The returned pointer reaches into the component's JSON, so it holds only while that JSON stays
// in place. A missing type and one that is not a string both give null.
const std::string* type_of(const json& component) {
  const json* type = json_fields::member(component, "type");
  return type != nullptr && type->is_string() ? &type->get_ref<const std::string&>() : nullptr;
}

const ComponentFactory* factory_of(const ComponentRegistry& registry, const json& component) {
  const auto* type = type_of(component);
  return type == nullptr ? nullptr : registry.lookup(*type);
}

// Turns a component's reference fields from stable ids into entity bits, making
// placeholders for ids not bound yet.
// Read first: a lent component without reference fields stays lent, not copied.
void localize_component(World& world, const ComponentRegistry& registry, utils::JsonBox& component) {
  const auto* factory = factory_of(registry, std::as_const(component).get());
  if (factory == nullptr || factory->entity_ref_fields().empty()) return;
  const RefMapping mapping = [&world](std::uint64_t id) { return world.resolve_or_create_pending(id).to_bits(); };
  for (const auto path : factory->entity_ref_fields()) remap_entity_refs_at_path(component.get(), path, mapping);
}

// Total by design of the fallback: bits that from_bits refuses become an entity of their low 32
// bits and 0, so a refused 7 turns into Entity(7, 0) and the caller needs no error path.
Entity local_entity(std::uint64_t bits) {
  return Entity::from_bits(bits).value_or(Entity(static_cast<std::uint32_t>(bits), 0));
}

// The snapshot has to be taken before the change runs, as it holds the state to return to. It is
// used only on failure, and covers just what this one factory's snapshot captures.
ApplyResult with_rollback(const ComponentFactory& factory, World& world, Entity e,
                          const std::function<ApplyResult()>& change) {
  auto restore = factory.snapshot(world, e);
  auto result = change();
  if (!result) restore(world);
  return result;
}

}  // namespace

// Run over a whole batch before its commands are localized, this gives each spawned id its entity
// up front, so a component may refer to an entity whose spawn comes later in the batch. Commands
// of other kinds are passed over.
void reserve_spawn_entities(World& world, std::span<const WorldCommand> commands) {
  for (const auto& command : commands) {
    if (const auto* spawn = command.as<WC::Spawn>()) world.resolve_or_reserve_entity(spawn->entity);
  }
}

// Works on a copy, so the caller's command keeps its stable ids; the overload below rewrites the
// command it is given.
std::optional<WorldCommand> localize_world_command(World& world, const ComponentRegistry& registry,
                                                   const WorldCommand& command) {
  return localize_world_command(world, registry, WorldCommand(command));
}

// Only a spawn may bring a new entity into being. Other commands need an id that already resolves,
// and give nullopt when it does not, which tells the caller there is nothing to apply.
std::optional<WorldCommand> localize_world_command(World& world, const ComponentRegistry& registry,
                                                   WorldCommand&& command) {
  if (auto* spawn = command.as<WC::Spawn>()) {
    // The spawn's own id is bound before its components are localized, so a component that refers
    // to its own entity finds that entity.
    spawn->entity = world.resolve_or_reserve_entity(spawn->entity).to_bits();
    for (auto& c : spawn->components) localize_component(world, registry, c);
    return std::move(command);
  }
  const auto e = world.resolve_entity(command.entity());
  // Leaving before any component is localized keeps a dropped command from making placeholders for
  // the ids it refers to.
  if (!e) return std::nullopt;
  command.set_entity(e->to_bits());
  if (auto* add = command.as<WC::AddComponent>()) localize_component(world, registry, add->component);
  if (auto* set = command.as<WC::SetComponent>()) localize_component(world, registry, set->component);
  return std::move(command);
}

ApplyResult insert_component_json(const ComponentRegistry& registry, World& world, Entity e, const json& component) {
  auto factory = dispatch_component(registry, component);
  if (!factory) return std::unexpected(factory.error());
  return (*factory)->insert_from_json(world, e, component);
}

namespace {

// A spawn's components in insert order, each with its factory (null when the type is missing or
// unknown): the factory is looked up once per component for both the order and the insert.
std::vector<std::pair<const json*, const ComponentFactory*>> spawn_components_in_order(
    const ComponentRegistry& registry, std::span<const utils::JsonBox> components) {
  // A spawn names a handful of components and links fewer: a list, not a tree of strings.
  std::vector<std::string_view> linked;
  // Runs parallel to the components, index for index. This pass must finish before anything is
  // left out, since a component may be listed ahead of the one that links it.
  std::vector<std::pair<const std::string*, const ComponentFactory*>> typed;
  typed.reserve(components.size());
  for (const auto& c : components) {
    const auto* type = type_of(c.get());
    const auto* factory = type == nullptr ? nullptr : registry.lookup(*type);
    typed.emplace_back(type, factory);
    if (factory) std::ranges::copy(factory->linked_components(), std::back_inserter(linked));
  }
  struct Ordered {
    std::uint32_t order;
    const json* component;
    const ComponentFactory* factory;
  };
  std::vector<Ordered> ordered;
  ordered.reserve(components.size());
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto [type, factory] = typed[i];
    // A component linked by another one of the same spawn is not inserted by itself: if A links B,
    // the list [B, A] yields only A.
    if (type != nullptr && std::ranges::find(linked, *type) != linked.end()) continue;
    // An unknown type stays in the list, at order 10, so that its insert is still tried and
    // reports the error.
    ordered.push_back({factory == nullptr ? 10u : factory->apply_order(), &components[i].get(), factory});
  }
  // Lower orders go first, and stability keeps the command's own order among equals: orders 10, 0,
  // 10 come out as the second, first and third component.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  std::vector<std::pair<const json*, const ComponentFactory*>> out;
  out.reserve(ordered.size());
  for (const auto& o : ordered) out.emplace_back(o.component, o.factory);
  return out;
}

}  // namespace

// The pointers reach into the given boxes, so they hold only while those boxes live unchanged.
std::vector<const json*> spawn_insert_order(const ComponentRegistry& registry,
                                            std::span<const utils::JsonBox> components) {
  std::vector<const json*> out;
  for (const auto& [component, factory] : spawn_components_in_order(registry, components)) out.push_back(component);
  return out;
}

// Spawning onto a live entity inserts over what it has and leaves its other components alone;
// otherwise the entity is first created at exactly these bits. Either way the first component that
// fails ends the spawn and undoes the earlier ones.
std::expected<Entity, ApplyError> spawn_world_command_core(const ComponentRegistry& registry, World& world, Entity e,
                                                           std::span<const utils::JsonBox> components) {
  // Must be read before the entity is created, because afterwards it is alive in both cases and
  // the failure path could not tell which undo applies.
  const bool was_live = world.alive(e);
  std::optional<Entity> parent;
  if (was_live) {
    // Kept from before the inserts, which may replace Parent: the old parent is the one told about
    // the change at the end.
    if (const auto* p = world.get<Parent>(e)) parent = p->entity;
  } else {
    world.world_spawn_at(e);
  }
  // Undo steps for a failed spawn: a spawn is applied whole or not at all.
  std::vector<std::function<void(World&)>> restore;
  for (const auto& [component, factory] : spawn_components_in_order(registry, components)) {
    if (was_live && factory != nullptr) {
      // Linked components are captured too, since inserting this one may write them.
      restore.push_back(factory->snapshot(world, e));
      for (const auto key : factory->linked_components()) {
        if (const auto* linked = registry.lookup(key)) restore.push_back(linked->snapshot(world, e));
      }
    }
    // Without a factory the dispatch names the missing or unknown type.
    auto inserted = factory != nullptr ? factory->insert_from_json(world, e, *component)
                                       : insert_component_json(registry, world, e, *component);
    if (!inserted) {
      if (!was_live) {
        (void)world.world_despawn(e);
      } else {
        // Newest first: when two components link the same third one, the second snapshot already
        // holds what the first insert wrote, and only the first snapshot, run last, brings back
        // the original.
        for (auto it = restore.rbegin(); it != restore.rend(); ++it) (*it)(world);
      }
      return std::unexpected(inserted.error());
    }
  }
  // The former parent may itself be gone by now. For an entity that was not live there is no
  // former parent, and this is skipped.
  if (parent && world.alive(*parent)) {
    registry.for_each_factory([&](const ComponentFactory& factory) { factory.on_changed(world, *parent); });
  }
  return e;
}

// Expects a localized command. Adding, setting and spawning undo themselves on failure; a removal
// hands back the factory's own result with no snapshot around it.
ApplyResult apply_world_command_core(const ComponentRegistry& registry, World& world, const WorldCommand& command) {
  const Entity e = local_entity(command.entity());
  if (const auto* spawn = command.as<WC::Spawn>()) {
    auto spawned = spawn_world_command_core(registry, world, e, spawn->components);
    if (!spawned) return std::unexpected(spawned.error());
    return {};
  }
  if (command.as<WC::Despawn>()) {
    (void)world.world_despawn(e);  // a dead entity is no failure here
    return {};
  }
  if (const auto* add = command.as<WC::AddComponent>()) {
    auto factory = dispatch_component(registry, add->component.get());
    if (!factory) return std::unexpected(factory.error());
    return with_rollback(**factory, world, e,
                         [&] { return (*factory)->insert_from_json(world, e, add->component.get()); });
  }
  if (const auto* remove = command.as<WC::RemoveComponent>()) {
    const auto* factory = registry.lookup(remove->component_type);
    if (factory == nullptr) return std::unexpected(ApplyError::unknown_type(remove->component_type));
    return factory->remove(world, e);
  }
  // The four other kinds have returned by now, so this pointer is used without a null check.
  const auto* set = command.as<WC::SetComponent>();
  auto factory = dispatch_component(registry, set->component.get());
  if (!factory) return std::unexpected(factory.error());
  return with_rollback(**factory, world, e, [&] { return (*factory)->set_from_json(world, e, set->component.get()); });
}

// Runs a hook for each component the command names, including those a spawn left out because
// another one links them. Types without a factory are skipped silently, and a despawn runs no
// hooks.
void run_component_change_hooks(const ComponentRegistry& registry, World& world, const WorldCommand& command) {
  const Entity e = local_entity(command.entity());
  const auto run = [&](std::string_view key) {
    if (const auto* factory = registry.lookup(key)) factory->on_changed(world, e);
  };
  if (const auto* spawn = command.as<WC::Spawn>()) {
    for (const auto& c : spawn->components) {
      if (const auto* type = type_of(c.get())) run(*type);
    }
  } else if (const auto* add = command.as<WC::AddComponent>()) {
    if (const auto* type = type_of(add->component.get())) run(*type);
  } else if (const auto* set = command.as<WC::SetComponent>()) {
    if (const auto* type = type_of(set->component.get())) run(*type);
  } else if (const auto* remove = command.as<WC::RemoveComponent>()) {
    run(remove->component_type);
  }
}

namespace {

// Puts one component back as it was: replaced by its old JSON, or removed.
WorldCommand restore_component(const ComponentFactory& factory, const World& world, Entity e) {
  if (auto old = factory.to_json(world, e)) return WC::SetComponent{e.to_bits(), std::move(*old)};
  return WC::RemoveComponent{e.to_bits(), std::string(factory.component_key())};
}

// Reads through every registered factory, so the list follows the registry's order and holds only
// components that some factory can write as JSON.
std::vector<json> all_component_json(const ComponentRegistry& registry, const World& world, Entity e) {
  std::vector<json> out;
  registry.for_each_factory([&](const ComponentFactory& factory) {
    if (auto value = factory.to_json(world, e)) out.push_back(std::move(*value));
  });
  return out;
}

}  // namespace

// The list is empty when there is nothing to put back: an unknown type, a dead entity, or the
// removal of a component the entity does not have.
std::vector<WorldCommand> world_command_inverse(const ComponentRegistry& registry, const World& world,
                                                const WorldCommand& command) {
  const Entity e = local_entity(command.entity());
  std::vector<WorldCommand> out;
  if (const auto* spawn = command.as<WC::Spawn>()) {
    // A spawn into nothing (dead, or live without any component) is undone by a despawn.
    if (!world.alive(e) || all_component_json(registry, world, e).empty()) {
      out.emplace_back(WC::Despawn{e.to_bits()});
      return out;
    }
    // Keeps one restore per component key, as a component can be named in the spawn and also be
    // linked by another, or linked twice.
    std::set<std::string, std::less<>> seen;
    for (const auto& c : spawn->components) {
      const auto* factory = factory_of(registry, c.get());
      if (factory == nullptr) continue;
      std::vector<const ComponentFactory*> touched{factory};
      for (const auto key : factory->linked_components()) {
        if (const auto* linked = registry.lookup(key)) touched.push_back(linked);
      }
      for (const auto* f : touched) {
        if (seen.emplace(f->component_key()).second) out.push_back(restore_component(*f, world, e));
      }
    }
    // What the spawn touched first is restored last: a component A that links B gives the restore
    // of B, then that of A.
    std::reverse(out.begin(), out.end());
    return out;
  }
  if (command.as<WC::Despawn>()) {
    if (!world.alive(e)) return out;
    // The respawn reuses the same entity bits, and an entity without components still gets one,
    // with an empty list.
    WC::Spawn respawn{e.to_bits(), {}};
    for (auto& c : all_component_json(registry, world, e)) respawn.components.emplace_back(std::move(c));
    out.push_back(std::move(respawn));
    return out;
  }
  if (const auto* remove = command.as<WC::RemoveComponent>()) {
    const auto* factory = registry.lookup(remove->component_type);
    if (factory == nullptr) return out;
    if (auto old = factory->to_json(world, e)) out.push_back(WC::AddComponent{e.to_bits(), std::move(*old)});
    return out;
  }
  // Only adding and setting are left here, and both are undone the same way: back to the old
  // value, or removed if there was none.
  const json& component =
      command.as<WC::AddComponent>() ? command.as<WC::AddComponent>()->component.get()
                                     : command.as<WC::SetComponent>()->component.get();
  if (const auto* factory = factory_of(registry, component); factory != nullptr && world.alive(e)) {
    out.push_back(restore_component(*factory, world, e));
  }
  return out;
}

std::expected<std::vector<WorldCommand>, ApplyError> apply_world_command_with_inverse(
    const ComponentRegistry& registry, World& world, const WorldCommand& command) {
  // Read before applying, which overwrites the state it describes. If applying fails, the inverse
  // is discarded and only the error is returned.
  auto inverse = world_command_inverse(registry, world, command);
  if (auto applied = apply_world_command_core(registry, world, command); !applied) {
    return std::unexpected(applied.error());
  }
  return inverse;
}

}  // namespace tarvel::core
