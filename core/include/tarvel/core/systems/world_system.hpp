#pragma once
// A system that the frame loop runs once per frame over the world, after the
// render plugins have seen the world.

#include <string_view>

namespace tarvel::core {
class World;
class ToolState;
}  // namespace tarvel::core

namespace tarvel::core::systems {

class WorldSystem {
 public:
  virtual ~WorldSystem() = default;
  virtual void run(World& world, ToolState& state) = 0;
  // Shown when a slow frame is logged.
  virtual std::string_view name() const = 0;
};

}  // namespace tarvel::core::systems
