#pragma once
// A set of tasks that run on one thread, polled by that thread's frame loop. The board's
// frame step, the font loading and other per-board work that touches main-thread state runs
// here: a task runs only while the owner calls tick(), one step (up to its next await) at a
// time, so long work split at await points never freezes a frame.
//
//   LocalSet local;
//   LocalSet::Enter enter(local);   // while entered, spawn_local() targets this set
//   spawn_local(load_fonts());
//   every frame: local.tick();
//
// Tasks may await work of another thread (Runtime::spawn_blocking, a Channel); its completion
// is queued here and resumes the task in a later tick. Dropping the set destroys every task
// that has not finished, at its await point.

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>

#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::utils::tasks {

// What spawn_local returns: whether the task has finished (run to its end or failed).
class LocalTaskHandle {
 public:
  bool finished() const { return *finished_; }

 private:
  friend class LocalSet;
  explicit LocalTaskHandle(std::shared_ptr<bool> finished) : finished_(std::move(finished)) {}
  std::shared_ptr<bool> finished_;
};

class LocalSet {
 public:
  // Steps one tick runs at most; whatever is left waits for the next tick.
  static constexpr std::size_t kDefaultTickBudget = 256;

  LocalSet();
  ~LocalSet();
  LocalSet(const LocalSet&) = delete;
  LocalSet& operator=(const LocalSet&) = delete;

  LocalTaskHandle spawn(Task<void> task);

  // Runs ready steps, at most `budget` of them; returns how many ran.
  std::size_t tick(std::size_t budget = kDefaultTickBudget);

  asio::io_context::executor_type executor() { return io_.get_executor(); }

  // Makes this set current on the calling thread for the guard's lifetime (guards nest).
  class Enter {
   public:
    explicit Enter(LocalSet& set);
    ~Enter();
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;

   private:
    LocalSet* previous_;
  };

  // The set entered on this thread, or none.
  static LocalSet* current();

 private:
  asio::io_context io_{1};
};

// Spawns a task on the thread's current LocalSet. Calling it with no set entered is a
// programming error (it aborts with a message).
LocalTaskHandle spawn_local(Task<void> task);

}  // namespace tarvel::utils::tasks
