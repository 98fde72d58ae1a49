/*
 * Runs coroutines on the thread that calls tick, at most budget handlers per call. Enter records
 * the set in a thread-local slot for its scope, which is how spawn_local finds the set to join.
 */
#include "tarvel/utils/tasks/local_set.hpp"

#include <boost/asio/co_spawn.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tarvel/utils/log.hpp"

namespace tarvel::utils::tasks {
namespace {

thread_local LocalSet* current_set = nullptr;

}  // namespace

LocalSet::LocalSet() = default;

LocalSet::~LocalSet() {
  Enter enter(*this);  // destructors of dropped tasks may still look for their set
  io_.stop();
}

LocalTaskHandle LocalSet::spawn(Task<void> task) {
  // Shared by the handle and the completion handler, so the flag outlives whichever goes first.
  auto finished = std::make_shared<bool>(false);
  asio::co_spawn(io_, std::move(task), [finished](std::exception_ptr e) {
    *finished = true;
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log(LogLevel::Error, "tarvel_utils::tasks", std::string("local task failed: ") + ex.what());
    } catch (...) {
      log(LogLevel::Error, "tarvel_utils::tasks", "local task failed");
    }
  });
  return LocalTaskHandle(std::move(finished));
}

std::size_t LocalSet::tick(std::size_t budget) {
  Enter enter(*this);
  std::size_t ran = 0;
  while (ran < budget) {
    // An io_context that runs out of work becomes stopped, and poll_one would then return 0 even
    // with newly spawned tasks waiting.
    if (io_.stopped()) io_.restart();
    if (io_.poll_one() == 0) break;
    ++ran;
  }
  return ran;
}

// Remembering the previous set lets scopes nest, provided they end in reverse order.
LocalSet::Enter::Enter(LocalSet& set) : previous_(current_set) { current_set = &set; }
LocalSet::Enter::~Enter() { current_set = previous_; }

LocalSet* LocalSet::current() { return current_set; }

LocalTaskHandle spawn_local(Task<void> task) {
  LocalSet* set = LocalSet::current();
  if (!set) {
    std::fputs("spawn_local called with no local task set entered on this thread\n", stderr);
    std::abort();
  }
  return set->spawn(std::move(task));
}

}  // namespace tarvel::utils::tasks
