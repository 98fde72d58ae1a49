#pragma once
// A tool driven as the host drives it, without a host: pointer presses, moves with the primary
// button held, releases and keys at world positions, through one tool context; and the one
// component a placement tool's response spawns.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::testing {

template <class Tool>
struct ToolDriver {
  core::World world;
  core::InputState input;
  core::ToolState state;
  Tool tool;
  core::ToolContext ctx{world, input, {}, state, nullptr, nullptr};

  core::ToolResponse press(float x, float y, std::uint16_t button = 0) {
    input.world_position = {x, y};
    core::PointerDown e;
    e.button = button;
    return tool.handle_input(ctx, e);
  }
  core::ToolResponse move(float x, float y) {
    input.world_position = {x, y};
    core::PointerMove e;
    e.buttons = 1;
    return tool.handle_input(ctx, e);
  }
  core::ToolResponse release(float x, float y, std::uint16_t button = 0) {
    input.world_position = {x, y};
    core::PointerUp e;
    e.button = button;
    return tool.handle_input(ctx, e);
  }
  core::ToolResponse drag(float x0, float y0, float x1, float y1) {
    press(x0, y0);
    move(x1, y1);
    return release(x1, y1);
  }
  core::ToolResponse key(std::string code) {
    core::KeyDown k;
    k.key = k.code = std::move(code);
    return tool.handle_input(ctx, k);
  }
};

// The spawned component object of a response that spawns one element of one component;
// nothing for any other response.
inline std::optional<nlohmann::json> spawned_one(const core::ToolResponse& r) {
  if (r.commands.size() != 1) return std::nullopt;
  const auto* spawn = std::get_if<core::WorldCommand::Spawn>(&r.commands[0].value);
  if (!spawn || spawn->components.size() != 1) return std::nullopt;
  return spawn->components[0].get();
}

// The one spawned component object of a response.
inline nlohmann::json spawned(const core::ToolResponse& r) {
  EXPECT_EQ(r.commands.size(), 1u);
  if (r.commands.size() != 1) return {};
  const auto* spawn = std::get_if<core::WorldCommand::Spawn>(&r.commands[0].value);
  EXPECT_NE(spawn, nullptr);
  if (!spawn || spawn->components.size() != 1) return {};
  return spawn->components[0].get();
}

// The one component of the one element a placement tool's response pastes.
inline nlohmann::json pasted(const core::ToolResponse& r) {
  EXPECT_EQ(r.paste_entities.size(), 1u);
  if (r.paste_entities.size() != 1 || r.paste_entities[0].components.size() != 1) return nlohmann::json();
  return r.paste_entities[0].components[0].get();
}

}  // namespace tarvel::testing
