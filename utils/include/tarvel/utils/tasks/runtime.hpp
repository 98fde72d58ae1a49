#pragma once
// The async runtime: a set number of worker threads running tasks (C++20 coroutines on
// Boost.Asio), a blocking pool for work that waits on I/O (HTTP transfers, the sign-in
// redirect receiver), and timers.
//
// Rules callers rely on:
// - Every task spawned here runs on its own strand: it never runs on two threads at once, so
//   its locals need no lock, and it may wait on a Channel (channel.hpp).
// - Dropping the Runtime cancels every task: suspended tasks are destroyed at their await
//   point (their destructors run), the stop token of every blocking job is requested, and the
//   destructor returns once every thread of the runtime has ended.
// - Blocking jobs cannot be interrupted from outside; a long one takes the std::stop_token
//   overload and checks it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvel::utils::tasks {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

struct RuntimeOptions {
  std::size_t worker_threads = 2;
  std::size_t blocking_threads = 4;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  using Executor = asio::io_context::executor_type;

  // Starts a task on a fresh strand. The task's failure (an escaped exception) is logged
  // under target "tarvel_utils::tasks" and ends only that task.
  void spawn(Task<void> task);

  // Runs fn() on the blocking pool; the awaiting task resumes on its own executor with the
  // result. fn may take a std::stop_token, requested when the runtime is dropped.
  template <class F>
  auto spawn_blocking(F fn) -> Task<std::invoke_result_t<F>>
    requires std::is_invocable_v<F>;
  template <class F>
  auto spawn_blocking(F fn) -> Task<std::invoke_result_t<F, std::stop_token>>
    requires std::is_invocable_v<F, std::stop_token>;

  Executor executor() { return io_.get_executor(); }
  std::stop_token stop_token() const { return stop_.get_token(); }
  std::size_t worker_count() const { return workers_.size(); }

 private:
  template <class R, class F>
  Task<R> run_blocking(F fn);

  asio::io_context io_;
  std::optional<asio::executor_work_guard<Executor>> work_;
  asio::thread_pool blocking_;
  std::stop_source stop_;
  std::vector<std::thread> workers_;
};

// Suspends the calling task for the duration (a steady timer on the task's own executor).
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

// Lets the other ready tasks of the executor run before the caller goes on.
Task<void> yield_now();

// ---- implementation ---------------------------------------------------------------------

template <class R, class F>
Task<R> Runtime::run_blocking(F fn) {
  // The result travels in an optional so that results without a default value fit Asio's
  // completion signature.
  using Out = std::optional<std::conditional_t<std::is_void_v<R>, bool, R>>;
  // The job posts its outcome straight to the caller's executor. A job spawned on the pool
  // completes through the pool's queue, behind every job queued after it, so a burst of jobs
  // would resume all their callers at once, after the last one.
  auto initiate = [this, &fn](auto handler) {
    auto caller = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(blocking_, [&fn, handler = std::move(handler), caller = std::move(caller)]() mutable {
      std::exception_ptr error;
      Out out;
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          out.emplace(true);
        } else {
          out.emplace(fn());
        }
      } catch (...) {
        error = std::current_exception();
      }
      auto executor = caller.get_executor();
      asio::post(executor, [handler = std::move(handler), error, out = std::move(out),
                            caller = std::move(caller)]() mutable { std::move(handler)(error, std::move(out)); });
    });
  };
  Out out = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Out)>(
      std::move(initiate), asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out);
}

template <class F>
auto Runtime::spawn_blocking(F fn) -> Task<std::invoke_result_t<F>>
  requires std::is_invocable_v<F>
{
  return run_blocking<std::invoke_result_t<F>>(std::move(fn));
}

template <class F>
auto Runtime::spawn_blocking(F fn) -> Task<std::invoke_result_t<F, std::stop_token>>
  requires std::is_invocable_v<F, std::stop_token>
{
  return run_blocking<std::invoke_result_t<F, std::stop_token>>(
      [fn = std::move(fn), token = stop_.get_token()]() mutable { return fn(token); });
}

}  // namespace tarvel::utils::tasks
