// Building the world of a 10,000-entity board from the commands its document
// gives (stable form): ids reserved for the batch, every command localized
// (references become entity bits, with placeholders for ids not spawned yet)
// and applied. A frame in every ten elements holds the nine after it, and a
// group in every fifty holds its frame's children, so references are many.
// compare_commits.sh runs this program built at two commits side by side.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/world.hpp"

namespace {

using nlohmann::json;
using tarvel::core::WorldCommand;

constexpr int kEntities = 10'000;

// Ids as one client allocates them (ordinal 1).
std::uint64_t id_of(int i) { return (std::uint64_t{1} << 32) + 131'072 + static_cast<std::uint64_t>(i); }

std::vector<WorldCommand> board_commands() {
  std::vector<WorldCommand> out;
  out.reserve(kEntities);
  for (int i = 0; i < kEntities; ++i) {
    WorldCommand::Spawn s{id_of(i), {}};
    s.components.emplace_back(json{{"type", "transform"}, {"position", {i * 1.5, -i}}, {"rotation", 0.25}});
    s.components.emplace_back(json{{"type", "bounds"}, {"min", {0, 0}}, {"max", {120, 80}}});
    const int frame = i - i % 10;
    if (i % 50 == 0) {
      s.components.emplace_back(json{{"type", "entity_type"}, {"entity_type", "group"}});
      s.components.emplace_back(json{{"type", "group"}});
      json members = json::array();
      for (int m = 1; m < 10; ++m) members.push_back(id_of(frame + m));
      s.components.emplace_back(json{{"type", "group.members"}, {"members", members}});
    } else if (i == frame) {
      s.components.emplace_back(json{{"type", "entity_type"}, {"entity_type", "frame"}});
    } else {
      s.components.emplace_back(json{{"type", "entity_type"}, {"entity_type", "shape"}});
      s.components.emplace_back(json{{"type", "parent"}, {"entity", id_of(frame)}});
      if (frame % 50 == 0) s.components.emplace_back(json{{"type", "group.member"}, {"group", id_of(frame)}});
    }
    out.emplace_back(std::move(s));
  }
  return out;
}

void BM_BuildBoardWorld(benchmark::State& state) {
  const auto registry = tarvel::core::component_registry_new();
  const auto commands = board_commands();
  for (auto _ : state) {
    tarvel::core::World world;
    tarvel::core::reserve_spawn_entities(world, commands);
    for (const auto& command : commands) {
      const auto local = tarvel::core::localize_world_command(world, registry, command);
      if (!local || !tarvel::core::apply_world_command_core(registry, world, *local)) {
        state.SkipWithError("a board command failed");
        return;
      }
    }
    benchmark::DoNotOptimize(world.change_count());
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_BuildBoardWorld)->Unit(benchmark::kMillisecond);

}  // namespace
