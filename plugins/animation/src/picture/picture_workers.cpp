#include "picture/picture_workers.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <latch>
#include <memory>
#include <thread>

namespace tarvel::plugin_animation::picture {
namespace {

// How much nicer than the board the workers that draw ahead run: the frame on screen and the
// device's threads come first, the next frame takes the time left over.
constexpr int kAheadNice = 10;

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

utils::tasks::Runtime& ahead_picture_workers() {
  static auto* runtime = [] {
    // Half the cores at most: the frame on screen keeps the rest.
    const std::size_t n = std::max<std::size_t>(usable_cores() / 2, 1);
    auto* r = new utils::tasks::Runtime({.worker_threads = n, .blocking_threads = 1});
    // Each worker lowers its own priority: jobs that wait for one another take a thread each.
    auto all = std::make_shared<std::latch>(std::ptrdiff_t(n));
    for (std::size_t i = 0; i < n; ++i) {
      boost::asio::post(r->executor(), [all] {
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kAheadNice);
        all->arrive_and_wait();
      });
    }
    return r;
  }();
  return *runtime;
}

}  // namespace tarvel::plugin_animation::picture
