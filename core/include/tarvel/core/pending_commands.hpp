#pragma once
// The world's pending-commands list: JSON objects with "forward" and
// "inverse" command lists that plugins, world systems and the application
// leave for the canvas host, which takes them over once per frame.

#include <cstddef>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world.hpp"

namespace tarvel::core {

struct PendingCommands {
  PendingCommands();
  PendingCommands(PendingCommands&&) noexcept;
  PendingCommands& operator=(PendingCommands&&) noexcept;
  ~PendingCommands();
  std::vector<nlohmann::json> items;
};

// Lazy step: the live local entities spawned by the "forward" lists, in order.
class NextPendingSpawnedEntity {
 public:
  NextPendingSpawnedEntity(const World& world, const std::vector<nlohmann::json>& items)
      : world_(world), items_(items) {}
  std::optional<Entity> next();

 private:
  const World& world_;
  const std::vector<nlohmann::json>& items_;
  std::size_t item_ = 0;
  std::size_t command_ = 0;
};

}  // namespace tarvel::core
