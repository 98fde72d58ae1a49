#pragma once
// The layout world system: every frame it arranges the grid containers whose members, boxes
// or drag preview changed, in an explicit grid through the grid engine or in an automatic grid
// of rows at one common scale.

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tarvel/core/systems/world_system.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {
class ToolState;
class World;
}  // namespace tarvel::core

namespace tarvel::plugin_layout {

// Grid tracks handed to the engine and used for the cell size, at most, per axis.
inline constexpr std::uint32_t kMaxGridTracks = 4096;
// Members one container arranges, at most, in their order; the rest stay where they are.
inline constexpr std::size_t kMaxLayoutMembers = 2000;

// The members the last run of the layout system moved. The frame clears its change marks after
// the world systems, so the select tool's next frame learns from this that a selected member
// moved under it.
struct LayoutMoved {
  std::vector<ecs::Entity> entities;
};

// Re-attaches members whose container was re-created under the same stable id.
void repair_item_containers(core::World& world);

class LayoutSystem final : public core::systems::WorldSystem {
 public:
  void run(core::World& world, core::ToolState& state) override { run_layout_system(world, &state); }
  std::string_view name() const override { return "layout_system"; }

  void run_layout_system(core::World& world, const core::ToolState* state);
  // How many containers the last run arranged.
  std::size_t last_arranged() const { return last_arranged_; }

  struct DragSignature {
    std::uint8_t kind = 2;  // 2 no drag, 1 with a target, 0 without
    std::uint64_t target = 0;
    std::uint64_t index = 0;
    friend bool operator==(const DragSignature&, const DragSignature&) = default;
  };

 private:
  struct Scratch;
  DragSignature last_drag_;
  // Buffers kept from run to run, so that arranging allocates little.
  std::shared_ptr<Scratch> scratch_;
  std::size_t last_arranged_ = 0;
  bool published_moves_ = false;
  // Containers and members already warned about, so a bad board logs once.
  std::unordered_set<ecs::Entity> warned_;
};

}  // namespace tarvel::plugin_layout
