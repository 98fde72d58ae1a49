// libFuzzer: arbitrary bytes as a board document a peer wrote, taken the two ways a board takes
// one: as the base it opens on, and as a live update to a board already open. Whatever decodes
// must open, read and reach the world; nothing may fail but the decode, and the world must
// hold the entities the reading gives.
#include <cstdint>
#include <cstdlib>
#include <map>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core_factories.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/utils/log.hpp"

using namespace tarvel::core;
using namespace tarvel::core::yrs_map;

namespace {

const ComponentRegistry& registry() {
  static const ComponentRegistry r = [] {
    ComponentRegistry out = component_registry_new();
    for (auto& f : make_core_factories()) out.register_component_factory(std::move(f));
    return out;
  }();
  return r;
}

// A world and what the commands told it: the ids spawned, and whether each spawn applied (an
// entity with a component no factory knows costs that entity).
struct Mirror {
  World world;
  std::map<std::uint64_t, bool> spawned;
};

// The commands into the world, as the board applies remote ones.
void into_world(Mirror& m, const std::vector<WorldCommand>& commands) {
  for (const auto& c : commands) {
    const bool applied = apply_world_command_core(registry(), m.world, c).has_value();
    if (c.as<WorldCommand::Spawn>()) m.spawned[c.entity()] = applied;
    if (c.as<WorldCommand::Despawn>()) m.spawned.erase(c.entity());
    run_component_change_hooks(registry(), m.world, c);
  }
}

// Every entity the reading gives was spawned, and lives when its spawn applied; a cell of a
// table past the shown bound is left out instead, and an id of the low word (no client's)
// never reaches the world.
void expect_world_holds(CanonicalDocState& state, const Mirror& m) {
  auto snapshot = read_entities_snapshot(*state.doc);
  if (!snapshot) std::abort();
  for (const auto& e : (*snapshot)["entities"]) {
    const std::uint64_t id = e["id"].get<std::uint64_t>();
    if (id < (std::uint64_t{1} << 32)) continue;
    const auto spawned = m.spawned.find(id);
    const bool left_out = state.left_out_cells.cells.find(id) != state.left_out_cells.cells.end();
    if (spawned == m.spawned.end() && left_out) continue;
    if (spawned == m.spawned.end() || left_out) std::abort();
    const auto entity = Entity::from_bits(id);
    if (spawned->second && entity && !m.world.alive(*entity)) std::abort();
  }
}

// A board of two elements as our writer writes it.
tarvel::crdt::Bytes open_board() {
  tarvel::crdt::Doc doc(3);
  {
    auto txn = doc.try_transact("service");
    doc.get_or_insert_map(kMetaRoot).insert(*txn, "schema_version", tarvel::crdt::Any(2.0));
  }
  const nlohmann::json transform = {{"type", "transform"}, {"position", {10, 20}}};
  const std::vector<std::pair<std::uint64_t, WorldCommand>> spawns = {
      {(std::uint64_t{1} << 32) + 1, WorldCommand::Spawn{(std::uint64_t{1} << 32) + 1, {transform}}},
      {(std::uint64_t{1} << 32) + 2, WorldCommand::Spawn{(std::uint64_t{1} << 32) + 2, {transform}}},
  };
  if (!apply_world_commands_to_doc(doc, spawns, DocSchemaTable{})) std::abort();
  return doc.encode_diff({});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvel::utils::set_log_level(tarvel::utils::LogLevel::Error);  // the skips' warnings
  const std::span<const std::uint8_t> bytes(data, size);
  // Opened on.
  if (auto opened = open_canonical_doc(bytes, 11, DocSchemaTable{})) {
    CanonicalDocState state = make_canonical_doc_state(std::move(*opened));
    auto first = full_changed_entities(state, ReadMode::Bootstrap);
    if (!first) std::abort();
    Mirror m;
    into_world(m, first->commands);
    expect_world_holds(state, m);
  }
  // Taken live.
  static const tarvel::crdt::Bytes base = open_board();
  auto opened = open_canonical_doc(base, 12, DocSchemaTable{});
  if (!opened) std::abort();
  CanonicalDocState state = make_canonical_doc_state(std::move(*opened));
  auto first = full_changed_entities(state, ReadMode::Bootstrap);
  if (!first) std::abort();
  Mirror m;
  into_world(m, first->commands);
  const tarvel::crdt::Bytes before = state.doc->encode_diff({});
  auto changes = apply_remote_update(state, bytes);
  if (!changes) {
    // Only an update that does not decode is refused, and it leaves nothing behind.
    if (!is_undecodable_update(changes.error()) || state.doc->encode_diff({}) != before) std::abort();
    return 0;
  }
  into_world(m, changes->commands);
  expect_world_holds(state, m);
  return 0;
}
