/*
 * Compares two canonical projections of a world, before and after a step, and works out how to
 * undo and how to replay that step. Both are first parsed strictly into an index of entities by id
 * and components by type, and a problem in either ends the build. Ids whose entries differ are
 * then walked twice in ascending order: once for the inverse commands, which lead from after to
 * before, and once for the forward mutations, which lead from before to after. The inverse
 * commands reach the caller only as JSON in a history entry, paired with the forward commands that
 * were passed in.
 */
#include "tarvel/scene/canonical_rollback.hpp"

#include <set>
#include <string>
#include <utility>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace tarvel::scene {

using core::WorldCommand;
using nlohmann::json;

namespace {

// The smallest id that entity_from_canonical_id accepts, 4294967296, so an accepted id has at
// least one bit set above its lower 32.
constexpr std::uint64_t kLowWord = std::uint64_t{1} << 32;

// A non-negative JSON integer; floats, negatives and strings do not count.
std::optional<std::uint64_t> unsigned_id(const json& value) { return utils::json_unsigned(value); }

const json* member(const json& object, const char* key) { return utils::json_member(object, key); }

// Walks both entries in step, which relies on both giving their keys in the same order. The size
// check must come first: the loop tests only the end of a, so a shorter b would be read past its
// end.
bool entries_equal(const CanonicalEntry& a, const CanonicalEntry& b) {
  if (a.size() != b.size()) return false;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first || !utils::json_strict_equal(ia->second, ib->second)) return false;
  }
  return true;
}

// The views point at keys stored inside a and b, so both entries must outlive the returned set.
// The set merges keys found on both sides and sorts them, which fixes the order of the inverse
// commands within one entity.
std::set<std::string_view> union_keys(const CanonicalEntry& a, const CanonicalEntry& b) {
  std::set<std::string_view> keys;
  for (const auto& [key, value] : a) keys.insert(key);
  for (const auto& [key, value] : b) keys.insert(key);
  return keys;
}

// Stops at the first command that cannot be converted and returns its error, so a caller does not
// receive a shortened list.
std::expected<json, std::string> commands_to_json(std::span<const WorldCommand> commands) {
  json out = json::array();
  for (const auto& command : commands) {
    auto one = core::world_command_to_json(command);
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

// The mutations of one command, through its JSON form.
std::expected<std::vector<core::YrsMutation>, std::string> command_mutations(const core::ComponentRegistry& registry,
                                                                             const WorldCommand& command) {
  auto as_json = core::world_command_to_json(command);
  if (!as_json) return std::unexpected(std::move(as_json.error()));
  return core::yrs_map::world_command_to_yrs_mutations(*as_json, &registry);
}

}  // namespace

// Entities are checked in array order and the first problem is returned. Members other than those
// read here are ignored at entity level, while a component is stored whole, its "type" included.
std::expected<CanonicalIndex, std::string> parse_canonical_projection(const json& projection) {
  const json* entities = member(projection, "entities");
  if (entities == nullptr || !entities->is_array()) {
    return std::unexpected(std::string("canonical projection has no entities array"));
  }
  CanonicalIndex index;
  for (const auto& entity : *entities) {
    const json* id_json = member(entity, "id");
    const auto id = id_json == nullptr ? std::nullopt : unsigned_id(*id_json);
    // A missing id and one that is not a non-negative integer share this message. An integer that
    // is only too small, such as 5, passes here and gets the next check's message, which names it.
    if (!id) return std::unexpected(std::string("canonical projection contains an unsafe entity id"));
    if (auto checked = entity_from_canonical_id(*id); !checked) return std::unexpected(std::move(checked.error()));
    const json* components = member(entity, "components");
    if (components == nullptr || !components->is_array()) {
      return std::unexpected("canonical entity " + std::to_string(*id) + " has no components array");
    }
    CanonicalEntry entry;
    for (const auto& component : *components) {
      const json* type = member(component, "type");
      if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>().empty()) {
        return std::unexpected("canonical entity " + std::to_string(*id) + " has an untyped component");
      }
      const auto& key = type->get_ref<const std::string&>();
      // emplace keeps an existing key and reports false, which is how a repeated type is caught
      // instead of one component replacing the other.
      if (!entry.emplace(key, component).second) {
        return std::unexpected("canonical entity " + std::to_string(*id) + " has duplicate component " + key);
      }
    }
    // The components have been read by now, so a bad component in a repeated entity is reported
    // ahead of the repeated id.
    if (!index.emplace(*id, std::move(entry)).second) {
      return std::unexpected("canonical projection has duplicate entity " + std::to_string(*id));
    }
  }
  return index;
}

std::expected<std::uint64_t, std::string> entity_from_canonical_id(std::uint64_t id) {
  if (id < kLowWord) return std::unexpected("unsafe canonical entity id " + std::to_string(id));
  return id;
}

// Components are listed in the registry's insert order, not in key order. The list can be shorter
// than the entry: transform, shape and shape.cache spawn as transform, shape when the registry
// links shape.cache to shape.
std::expected<WorldCommand, std::string> canonical_spawn_command(const core::ComponentRegistry& registry,
                                                                 std::uint64_t id, const CanonicalEntry& entry) {
  const auto entity = entity_from_canonical_id(id);
  if (!entity) return std::unexpected(entity.error());
  const auto values = collect_component_values(entry);
  std::vector<utils::JsonBox> ordered;
  ordered.reserve(values.size());
  for (const json* component : core::spawn_insert_order(registry, values)) ordered.emplace_back(*component);
  return WorldCommand(WorldCommand::Spawn{*entity, std::move(ordered)});
}

std::expected<RollbackResult, std::string> build_canonical_rollback(const core::ComponentRegistry& registry,
                                                                    const json& before, const json& after,
                                                                    std::span<const WorldCommand> forward) {
  auto parsed_before = parse_canonical_projection(before);
  if (!parsed_before) return std::unexpected(std::move(parsed_before.error()));
  auto parsed_after = parse_canonical_projection(after);
  if (!parsed_after) return std::unexpected(std::move(parsed_after.error()));
  const CanonicalIndex& ib = *parsed_before;
  const CanonicalIndex& ia = *parsed_after;

  RollbackResult result;
  // The ordered set holds an id once even if both sides have it, so result.ids comes out ascending
  // and without duplicates.
  std::set<std::uint64_t> all;
  for (const auto& [id, entry] : ib) all.insert(id);
  for (const auto& [id, entry] : ia) all.insert(id);
  for (const auto id : all) {
    const auto b = ib.find(id);
    const auto a = ia.find(id);
    if (b == ib.end() || a == ia.end() || !entries_equal(b->second, a->second)) result.ids.push_back(id);
  }

  // Inverse commands take the after state back to the before state.
  std::vector<WorldCommand> inverse;
  for (const auto id : result.ids) {
    const auto entity = entity_from_canonical_id(id);
    if (!entity) return std::unexpected(entity.error());
    const auto b = ib.find(id);
    const auto a = ia.find(id);
    if (b != ib.end() && a != ia.end()) {
      for (const auto key : union_keys(b->second, a->second)) {
        const auto bv = b->second.find(key);
        const auto av = a->second.find(key);
        // A key missing from after was removed by the step and is added back with its old value; a
        // key missing from before was added by the step and is removed. A key on both sides is set
        // back only if its value changed.
        if (av == a->second.end()) {
          inverse.emplace_back(WorldCommand::AddComponent{*entity, bv->second});
        } else if (bv == b->second.end()) {
          inverse.emplace_back(WorldCommand::RemoveComponent{*entity, std::string(key)});
        } else if (!utils::json_strict_equal(bv->second, av->second)) {
          inverse.emplace_back(WorldCommand::SetComponent{*entity, bv->second});
        }
      }
    } else if (a != ia.end()) {
      inverse.emplace_back(WorldCommand::Despawn{*entity});
    } else {
      auto spawn = canonical_spawn_command(registry, id, b->second);
      if (!spawn) return std::unexpected(std::move(spawn.error()));
      inverse.push_back(std::move(*spawn));
    }
  }

  // Forward mutations take the before state to the after state.
  for (const auto id : result.ids) {
    const auto b = ib.find(id);
    const auto a = ia.find(id);
    std::vector<core::YrsMutation> mutations;
    if (b != ib.end() && a != ia.end()) {
      // The arguments run from before to after, the reverse of the inverse loop. One entity whose
      // diff is not exact fails the whole build, so the mutations returned never include an
      // approximate diff.
      auto diff = core::yrs_map::diff_components_to_yrs_mutations_exact(id, b->second, a->second, &registry);
      if (!diff.exact) {
        return std::unexpected("canonical rollback for entity " + std::to_string(id) + " is not exactly representable");
      }
      mutations = std::move(diff.mutations);
    } else {
      // Starts as a placeholder error; each of the three branches below assigns it before it is
      // read.
      std::expected<WorldCommand, std::string> command = std::unexpected(std::string());
      if (a != ia.end()) {
        command = canonical_spawn_command(registry, id, a->second);
      } else if (const auto despawned = entity_from_canonical_id(id)) {
        command = WorldCommand(WorldCommand::Despawn{*despawned});
      } else {
        command = std::unexpected(despawned.error());
      }
      if (!command) return std::unexpected(std::move(command.error()));
      auto translated = command_mutations(registry, *command);
      if (!translated) return std::unexpected(std::move(translated.error()));
      mutations = std::move(*translated);
    }
    result.forward_mutations.insert(result.forward_mutations.end(), std::make_move_iterator(mutations.begin()),
                                    std::make_move_iterator(mutations.end()));
  }

  // With no forward commands there is no history entry, but ids and forward_mutations are still
  // filled. Otherwise a single entry is added, even when nothing changed and its inverse list is
  // empty.
  if (!forward.empty()) {
    auto forward_json = commands_to_json(forward);
    if (!forward_json) return std::unexpected(std::move(forward_json.error()));
    auto inverse_json = commands_to_json(inverse);
    if (!inverse_json) return std::unexpected(std::move(inverse_json.error()));
    result.history.emplace_back(json{{"forward", std::move(*forward_json)}, {"inverse", std::move(*inverse_json)}});
  }
  return result;
}

}  // namespace tarvel::scene
