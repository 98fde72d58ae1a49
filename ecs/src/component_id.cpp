#include "tarvel/ecs/component_id.hpp"

#include <atomic>

namespace tarvel::ecs::detail {

ComponentId next_component_id() {
  // The only process-wide state of the store: ids are handed out once.
  static std::atomic<ComponentId> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tarvel::ecs::detail
