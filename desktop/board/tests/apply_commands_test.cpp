// A board's first commands applied to the world, the spent ones handed on a slice at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/desktop/board/canonical.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;

// More spawns than two slices, the first a child of the last: every entity is reserved before
// the first slice is handed on, and each applied command is handed on once.
TEST(ApplyCanonicalCommands, SpentCommandsGoInSlicesAndEverySpawnReachesTheWorld) {
  auto host = renderer::create_canvas_host(composition::default_plugin_set());
  constexpr std::uint64_t kBand = std::uint64_t{1} << 32;
  const std::size_t n = 2 * kSpentSlice + 1;
  const std::uint64_t last = kBand + n - 1;
  std::vector<core::WorldCommand> commands;
  for (std::uint64_t id = kBand; id <= last; ++id) {
    core::WorldCommand::Spawn s{id, {}};
    s.components.emplace_back(json{{"type", "transform"}, {"position", {double(id - kBand), 0.0}}});
    if (id == kBand) s.components.emplace_back(json{{"type", "parent"}, {"entity", last}});
    commands.emplace_back(std::move(s));
  }
  std::vector<std::size_t> slices;
  apply_canonical_commands(*host, *host->plugin_set(), std::move(commands), [&](std::vector<core::WorldCommand> spent) {
    slices.push_back(spent.size());
    for (const auto& c : spent) EXPECT_NE(c.as<core::WorldCommand::Spawn>(), nullptr);
  });
  EXPECT_EQ(slices, (std::vector<std::size_t>{kSpentSlice, kSpentSlice, 1}));
  for (std::uint64_t id = kBand; id <= last; ++id) {
    const auto e = host->world.resolve_entity(id);
    ASSERT_TRUE(e && host->world.alive(*e)) << id;
    ASSERT_NE(host->world.get<core::Transform>(*e), nullptr) << id;
    EXPECT_EQ(host->world.get<core::Transform>(*e)->x, double(id - kBand)) << id;
  }
  const auto child = host->world.resolve_entity(kBand);
  const auto parent = host->world.resolve_entity(last);
  ASSERT_NE(host->world.get<core::Parent>(*child), nullptr);
  EXPECT_EQ(host->world.get<core::Parent>(*child)->entity, *parent);
}

// A command that carried a peer's large list whole is handed on with its slice at once, so no
// more than one such list outlives its entity's building.
TEST(ApplyCanonicalCommands, ACommandWithALargeListEndsItsSlice) {
  struct Case {
    const char* name;
    std::vector<bool> heavy;  // per spawn, in order
    std::vector<std::size_t> slices;
  };
  const Case cases[] = {
      {"none", {false, false, false}, {3}},
      {"the first", {true, false, false}, {1, 2}},
      {"one in the middle", {false, false, true, false, false}, {3, 2}},
      {"two in a row", {false, true, true, false}, {2, 1, 1}},
      {"the last", {false, false, true}, {3}},
  };
  constexpr std::uint64_t kBand = std::uint64_t{1} << 32;
  for (const Case& c : cases) {
    auto host = renderer::create_canvas_host(composition::default_plugin_set());
    std::vector<core::WorldCommand> commands;
    for (std::size_t i = 0; i < c.heavy.size(); ++i) {
      json transform{{"type", "transform"}, {"position", {double(i), 0.0}}};
      if (c.heavy[i]) transform["list"] = json(std::vector<double>(300, 1.0));
      core::WorldCommand::Spawn s{kBand + i, {}};
      s.components.emplace_back(std::move(transform));
      commands.emplace_back(std::move(s));
    }
    std::vector<std::size_t> slices;
    apply_canonical_commands(*host, *host->plugin_set(), std::move(commands),
                             [&](std::vector<core::WorldCommand> spent) { slices.push_back(spent.size()); });
    EXPECT_EQ(slices, c.slices) << c.name;
  }
}

}  // namespace
}  // namespace tarvel::desktop::board
