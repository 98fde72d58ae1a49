/*
 * Converts world commands to and from tagged JSON objects. Reading is driven by constexpr tables:
 * a tag selects a variant, its field checks run, and the payload is then moved out of the owned
 * input. Writing goes through one overload that consumes the command; the const versions copy
 * first. The order of the tables is shared by reader, writer and the variant type, so the three
 * must change together.
 */
#include "tarvel/core/world_command.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_reader.hpp"

namespace tarvel::core {

using nlohmann::json;

namespace {

constexpr std::uint64_t kLowWord = std::uint64_t{1} << 32;

// Returns an error text, or nullopt when valid. The integer check must come first, since
// `.value()` relies on it. 4294967295 is rejected and 4294967296 is the lowest id accepted.
std::optional<std::string> check_entity(const json& value) {
  if (auto err = utils::check_u64(value)) return err;
  if (utils::read_u64(value).value() < kLowWord) return std::string("invalid entity id");
  return std::nullopt;
}

// Field order counts in these tables: world_command_from_json reads the entity at 0 and the
// payload at 1.
constexpr utils::FieldShape kSpawnFields[] = {{"entity", check_entity}, {"components", utils::check_sequence}};
constexpr utils::FieldShape kDespawnFields[] = {{"entity", check_entity}};
constexpr utils::FieldShape kAddFields[] = {{"entity", check_entity}, {"component", nullptr}};
constexpr utils::FieldShape kRemoveFields[] = {{"entity", check_entity}, {"component_type", utils::check_string}};
constexpr utils::FieldShape kSetFields[] = {{"entity", check_entity}, {"component", nullptr}};

// The rows must stand in the order of the alternatives in WorldCommand's variant, because tag_name
// indexes them with `value.index()`. The switch in world_command_from_json uses the same numbers,
// 0 for spawn to 4 for set_component.
constexpr utils::VariantShape kVariants[] = {
    {"spawn", "struct variant WorldCommand::Spawn with 2 elements", kSpawnFields},
    {"despawn", "struct variant WorldCommand::Despawn with 1 element", kDespawnFields},
    {"add_component", "struct variant WorldCommand::AddComponent with 2 elements", kAddFields},
    {"remove_component", "struct variant WorldCommand::RemoveComponent with 2 elements", kRemoveFields},
    {"set_component", "struct variant WorldCommand::SetComponent with 2 elements", kSetFields},
};

constexpr utils::TaggedUnionShape kShape{"type", "internally tagged enum WorldCommand", kVariants};

}  // namespace

std::uint64_t WorldCommand::entity() const {
  return std::visit([](const auto& v) { return v.entity; }, value);
}

void WorldCommand::set_entity(std::uint64_t entity) {
  std::visit([entity](auto& v) { v.entity = entity; }, value);
}

std::string_view WorldCommand::tag_name() const { return kVariants[value.index()].tag; }

// The explicit copy selects the rvalue overload. Passing `command` itself would pick the const
// one, which calls back here, and the two would recurse without end.
std::expected<json, std::string> world_command_to_json(const WorldCommand& command) {
  return world_command_to_json_value(WorldCommand(command));
}

json world_command_to_json_value(const WorldCommand& command) {
  auto out = world_command_to_json(command);
  return out ? std::move(*out) : json::object();
}

// The members go in in key order ("component…", "entity", "type"), each at the end of the map.
json world_command_to_json_value(WorldCommand&& command) {
  // Payloads are moved out of the command, while its entity and tag stay readable for the last two
  // members. A despawn adds no payload: entity 4294967297 gives
  // {"entity":4294967297,"type":"despawn"}.
  json out(json::value_t::object);
  json::object_t& o = out.get_ref<json::object_t&>();
  if (auto* spawn = std::get_if<WorldCommand::Spawn>(&command.value)) {
    json components = json::array();
    components.get_ref<json::array_t&>().reserve(spawn->components.size());
    for (auto& c : spawn->components) components.push_back(c.take());
    o.emplace_hint(o.end(), "components", std::move(components));
  } else if (auto* add = std::get_if<WorldCommand::AddComponent>(&command.value)) {
    o.emplace_hint(o.end(), "component", add->component.take());
  } else if (auto* set = std::get_if<WorldCommand::SetComponent>(&command.value)) {
    o.emplace_hint(o.end(), "component", set->component.take());
  } else if (auto* remove = std::get_if<WorldCommand::RemoveComponent>(&command.value)) {
    o.emplace_hint(o.end(), "component_type", std::move(remove->component_type));
  }
  o.emplace_hint(o.end(), "entity", command.entity());
  o.emplace_hint(o.end(), "type", std::string(command.tag_name()));
  return out;
}

// Works on copies, so the caller's commands keep their components.
json world_commands_to_json(std::span<const WorldCommand> commands) {
  json out = json::array();
  for (const auto& c : commands) out.push_back(world_command_to_json_value(c));
  return out;
}

// Takes the value by copy or move because it is emptied while reading; on failure the error text
// is returned and no command is built.
std::expected<WorldCommand, std::string> world_command_from_json(json value) {
  auto fields = utils::read_tagged(value, kShape);
  if (!fields) return std::unexpected(std::move(fields.error()));
  // The fields point into `value`, which this reader owns: move them out.
  const auto take = [&](std::size_t i) { return std::move(const_cast<json&>(*fields->fields[i])); };
  // The shape check has already run check_entity on this field, so the read cannot fail here.
  const std::uint64_t entity = utils::read_u64(*fields->fields[0]).value();
  switch (fields->variant) {
    case 0: {
      WorldCommand::Spawn spawn{entity, {}};
      // Holds the array locally, so that its elements can be moved one by one into the command.
      json list = take(1);
      spawn.components.reserve(list.size());
      for (auto& c : list) spawn.components.emplace_back(std::move(c));
      return WorldCommand(std::move(spawn));
    }
    case 1:
      return WorldCommand(WorldCommand::Despawn{entity});
    case 2:
      return WorldCommand(WorldCommand::AddComponent{entity, take(1)});
    case 3:
      return WorldCommand(WorldCommand::RemoveComponent{entity, take(1).get<std::string>()});
    // Covers variant 4, set_component, the one row left in the table.
    default:
      return WorldCommand(WorldCommand::SetComponent{entity, take(1)});
  }
}

// All or nothing: the first bad element ends the read with its error, and the commands read before
// it are dropped. An empty array gives an empty list.
std::expected<std::vector<WorldCommand>, std::string> world_commands_from_json(json value) {
  if (!value.is_array()) return std::unexpected(utils::invalid_type(value, "a sequence"));
  std::vector<WorldCommand> out;
  out.reserve(value.size());
  for (auto& element : value) {
    auto command = world_command_from_json(std::move(element));
    if (!command) return std::unexpected(std::move(command.error()));
    out.push_back(std::move(*command));
  }
  return out;
}

}  // namespace tarvel::core
