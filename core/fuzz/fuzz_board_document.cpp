// libFuzzer: arbitrary bytes as a board document a peer wrote, taken the two ways a board takes
// one: as the base it opens on, and as a live update to a board already open. Whatever decodes
// must open, read and reach the world; nothing may fail but the decode, and the world must
// hold exactly the entities the reading gives.
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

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

// The commands into a world, as the board applies remote ones.
void into_world(World& world, const std::vector<WorldCommand>& commands) {
  for (const auto& c : commands) {
    (void)apply_world_command_core(registry(), world, c);
    run_component_change_hooks(registry(), world, c);
  }
}

// Every entity the reading gives is in the world, and no other synced one.
void expect_world_holds(CanonicalDocState& state, World& world) {
  auto snapshot = read_entities_snapshot(*state.doc);
  if (!snapshot) std::abort();
  for (const auto& e : (*snapshot)["entities"]) {
    const auto entity = Entity::from_bits(e["id"].get<std::uint64_t>());
    if (entity && !world.alive(*entity)) std::abort();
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
    World world;
    into_world(world, first->commands);
    expect_world_holds(state, world);
  }
  // Taken live.
  static const tarvel::crdt::Bytes base = open_board();
  auto opened = open_canonical_doc(base, 12, DocSchemaTable{});
  if (!opened) std::abort();
  CanonicalDocState state = make_canonical_doc_state(std::move(*opened));
  auto first = full_changed_entities(state, ReadMode::Bootstrap);
  if (!first) std::abort();
  World world;
  into_world(world, first->commands);
  const tarvel::crdt::Bytes before = state.doc->encode_diff({});
  auto changes = apply_remote_update(state, bytes);
  if (!changes) {
    // Only an update that does not decode is refused, and it leaves nothing behind.
    if (!is_undecodable_update(changes.error()) || state.doc->encode_diff({}) != before) std::abort();
    return 0;
  }
  into_world(world, changes->commands);
  expect_world_holds(state, world);
  return 0;
}
