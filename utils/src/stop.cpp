/*
 * Holds a process-wide stop flag that is set but never cleared here. stop_check_now also asks the
 * registered poll function, only on the thread that registered it, and latches a true answer.
 */
#include "tarvel/utils/stop.hpp"

#include <atomic>
#include <thread>

namespace tarvel::utils {
namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set in a signal handler");
std::atomic<bool (*)()> poll_fn{nullptr};
std::atomic<std::thread::id> poll_thread{};

}  // namespace

void request_stop() noexcept { requested.store(true); }

bool stop_requested() noexcept { return requested.load(); }

void set_stop_poll(bool (*poll)()) noexcept {
  // Stored before the poll, so a thread seeing the new poll also sees its owner.
  poll_thread.store(std::this_thread::get_id());
  poll_fn.store(poll);
}

bool stop_check_now() noexcept {
  if (requested.load()) return true;
  if (const auto poll = poll_fn.load(); poll != nullptr && poll_thread.load() == std::this_thread::get_id() && poll())
    requested.store(true);
  return requested.load();
}

}  // namespace tarvel::utils
