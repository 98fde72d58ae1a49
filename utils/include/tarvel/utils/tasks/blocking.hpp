#pragma once
// Blocking work from any task of a Runtime without a reference to it: the runtime is found
// from the task's own executor, so tasks built far from the runtime (the GUI's service tasks)
// still keep its workers free.

#include <stop_token>
#include <type_traits>
#include <utility>

#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::utils::tasks {

// The runtime whose workers run the executor, or none for an executor of another context.
Runtime* runtime_of(const asio::any_io_executor& executor);

// fn() on the blocking pool of the caller's runtime; run in place on a context that is no
// runtime's.
template <class F>
  requires std::is_invocable_v<F>
Task<std::invoke_result_t<F>> on_blocking_pool(F fn) {
  Runtime* runtime = runtime_of(co_await asio::this_coro::executor);
  if (runtime == nullptr) co_return fn();
  co_return co_await runtime->spawn_blocking(std::move(fn));
}

// The same for long work that takes the runtime's stop token (requested when it is dropped).
template <class F>
  requires std::is_invocable_v<F, std::stop_token>
Task<std::invoke_result_t<F, std::stop_token>> on_blocking_pool(F fn) {
  Runtime* runtime = runtime_of(co_await asio::this_coro::executor);
  if (runtime == nullptr) co_return fn(std::stop_token());
  co_return co_await runtime->spawn_blocking(std::move(fn));
}

}  // namespace tarvel::utils::tasks
