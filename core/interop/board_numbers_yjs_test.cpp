// Numbers a yjs peer writes into an element that no 32-bit float holds: a finite double beyond
// the float range takes the key's default with a warning naming the key; an infinity or a NaN
// has no JSON form: the document reader leaves its component out with a warning naming the
// entity and the component. The world never sees either.
#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/core_factories.hpp"
#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/utils/log.hpp"

namespace {

using namespace board_peer;
using namespace tarvel::core;
namespace u = tarvel::utils;

// Apart from the other files' ids: a place is warned of once per process.
constexpr std::uint64_t kEntity = (std::uint64_t{1} << 32) + 7001;

struct Read {
  std::optional<std::string> refused;  // the document reader's complaint, which no number gives
  Transform transform;
  BoundingBox bounds;
  std::vector<std::string> warnings;
};

// The yjs peer spawns a transform and bounds holding `number`; we read its update into a world.
Read read_from_yjs(YjsProcess& process, const std::string& number, int round) {
  const std::uint64_t kEntity = ::kEntity + static_cast<std::uint64_t>(round);  // each warned of once
  const Bytes base = service_base();
  OurPeer ours(base, 11);
  YjsDoc yjs(process, "n" + std::to_string(round), 21, board_modes());
  yjs.apply(base);
  const std::string v = "$number:" + number;
  const std::string minus = "$number:" + (number.starts_with('-') ? number.substr(1) : "-" + number);
  const json spawn = {{"op", "spawn"},
                      {"entity", kEntity},
                      {"components", json::array({{{"type", "transform"}, {"position", {v, 5}}, {"rotation", v}},
                                                  {{"type", "bounds"}, {"min", {minus, -5}}, {"max", {v, 5}}}})}};
  Read out;
  u::set_log_sink([&](u::LogLevel level, std::string_view, std::string_view message) {
    if (level == u::LogLevel::Warn) out.warnings.emplace_back(message);
  });
  const auto changes = apply_remote_update(ours.state, yjs.commit(json::array({spawn})));
  if (!changes) out.refused = changes.error().message();
  ComponentRegistry registry = component_registry_new();
  for (auto& f : make_core_factories()) registry.register_component_factory(std::move(f));
  World world;
  if (changes) {
    for (const auto& c : changes->commands) EXPECT_TRUE(apply_world_command_core(registry, world, c)) << number;
  }
  u::set_log_sink({});
  if (const auto e = Entity::from_bits(kEntity); e && world.alive(*e)) {
    if (const auto* t = world.get<Transform>(*e)) out.transform = *t;
    if (const auto* b = world.get<BoundingBox>(*e)) out.bounds = *b;
  } else if (!out.refused) {
    ADD_FAILURE() << number << ": no entity";
  }
  return out;
}

TEST(BoardNumbersFromYjs, ANumberNoFloatHoldsTakesTheDefaultAndAWarningNamesTheKey) {
  YjsProcess process;
  enum class Outcome { number, default_value, left_out };
  struct Case {
    std::string number;  // as JavaScript reads it
    Outcome outcome;
    float value;  // what the world holds for a number
  };
  const Case cases[] = {
      {"1e39", Outcome::default_value, 0},
      {"-1e39", Outcome::default_value, 0},
      {"Infinity", Outcome::left_out, 0},
      {"-Infinity", Outcome::left_out, 0},
      {"NaN", Outcome::left_out, 0},
      {"3.4028234663852886e38", Outcome::number, FLT_MAX},
      {"1e-40", Outcome::number, 1e-40f},
      {"1.401298464324817e-45", Outcome::number, FLT_TRUE_MIN},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const Read r = read_from_yjs(process, c.number, round++);
    for (const float f : {r.transform.x, r.transform.y, r.transform.rotation, r.bounds.min_x, r.bounds.min_y,
                          r.bounds.max_x, r.bounds.max_y})
      EXPECT_TRUE(std::isfinite(f));
    ASSERT_FALSE(r.refused) << *r.refused;
    if (c.outcome == Outcome::left_out) {
      EXPECT_EQ(r.transform.x, 0);
      EXPECT_EQ(r.bounds.max_x, 0);
      for (const char* key : {"transform", "bounds"}) {
        const std::string warning = "skipped entity \"" + std::to_string(kEntity + static_cast<std::uint64_t>(round - 1)) +
                                    "\" component \"" + key +
                                    "\": non-finite number (NaN/Inf) has no JSON V1 representation";
        EXPECT_EQ(std::ranges::count(r.warnings, warning), 1) << warning;
      }
      continue;
    }
    if (c.outcome == Outcome::number) {
      // A number is read as it is; a place and a box past the element bounds are then clamped to them.
      const float side = std::min(c.value, kMaxElementSide);
      EXPECT_EQ(r.transform.x, std::min(c.value, kMaxWorldCoordinate));
      EXPECT_EQ(r.transform.y, 5);
      EXPECT_EQ(r.transform.rotation, c.value);
      EXPECT_EQ(r.bounds.max_x, side);
      EXPECT_EQ(r.bounds.min_x, -side);
      EXPECT_TRUE(r.warnings.empty());
      continue;
    }
    // The defaults: no position, no rotation, empty bounds.
    EXPECT_EQ(r.transform.x, 0);
    EXPECT_EQ(r.transform.y, 0);
    EXPECT_EQ(r.transform.rotation, 0);
    EXPECT_EQ(r.bounds.min_x, 0);
    EXPECT_EQ(r.bounds.max_x, 0);
    std::string all;
    for (const auto& w : r.warnings) all += w + "\n";
    for (const char* key : {"Invalid position: ", "Invalid rotation: ", "Invalid min: ", "Invalid max: "})
      EXPECT_NE(all.find(key), std::string::npos) << key << " in\n" << all;
  }
}

}  // namespace
