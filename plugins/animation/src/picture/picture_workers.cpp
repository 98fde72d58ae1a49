#include "picture/picture_workers.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tarvel::plugin_animation::picture {
namespace {

// The cores the process may run on (its affinity), else the machine's.
std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::size_t(std::max(CPU_COUNT(&set), 1));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

utils::tasks::Runtime& picture_workers() {
  // Never destroyed: boards come and go on other threads until the process ends.
  static auto* runtime = new utils::tasks::Runtime({.worker_threads = usable_cores(), .blocking_threads = 1});
  return *runtime;
}

}  // namespace tarvel::plugin_animation::picture
