#include "tarvel/utils/tasks/runtime.hpp"

#include <boost/asio/post.hpp>

#include "tarvel/utils/tasks/blocking.hpp"
#include "tarvel/utils/tasks/parts.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "tarvel/utils/log.hpp"

namespace tarvel::utils::tasks {
namespace {

void report_failure(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log(LogLevel::Error, "tarvel_utils::tasks", std::string("task failed: ") + e.what());
  } catch (...) {
    log(LogLevel::Error, "tarvel_utils::tasks", "task failed");
  }
}

// Ties an io_context to the Runtime that runs it, for runtime_of.
class RuntimeLink : public asio::execution_context::service {
 public:
  using key_type = RuntimeLink;
  static asio::execution_context::id id;
  explicit RuntimeLink(asio::execution_context& context, Runtime* runtime = nullptr)
      : service(context), runtime(runtime) {}
  Runtime* runtime;

 private:
  void shutdown() override {}
};

asio::execution_context::id RuntimeLink::id;

// The parts of one run_parts call. A worker that comes late finds none left and touches
// nothing but this record, which it keeps alive.
struct PartQueue {
  std::size_t parts = 0;
  const std::function<void(std::size_t)>* part = nullptr;  // the caller's, used only for a claimed part
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::mutex mutex;
  std::exception_ptr failure;
};

void take_parts(PartQueue& queue) {
  for (std::size_t i = queue.next.fetch_add(1); i < queue.parts; i = queue.next.fetch_add(1)) {
    try {
      (*queue.part)(i);
    } catch (...) {
      std::lock_guard lock(queue.mutex);
      if (!queue.failure) queue.failure = std::current_exception();
    }
    if (queue.done.fetch_add(1) + 1 == queue.parts) queue.done.notify_all();
  }
}

}  // namespace

void run_parts(Runtime* runtime, std::size_t parts, const std::function<void(std::size_t)>& part) {
  if (runtime == nullptr || parts < 2) {
    for (std::size_t i = 0; i < parts; ++i) part(i);
    return;
  }
  auto queue = std::make_shared<PartQueue>();
  queue->parts = parts;
  queue->part = &part;
  const std::size_t helpers = std::min(runtime->worker_count(), parts - 1);
  for (std::size_t h = 0; h < helpers; ++h) asio::post(runtime->executor(), [queue] { take_parts(*queue); });
  take_parts(*queue);
  for (std::size_t done = queue->done.load(); done < parts; done = queue->done.load()) queue->done.wait(done);
  if (queue->failure) std::rethrow_exception(queue->failure);
}

Runtime* runtime_of(const asio::any_io_executor& executor) {
  if (!executor) return nullptr;
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  return asio::has_service<RuntimeLink>(context) ? asio::use_service<RuntimeLink>(context).runtime : nullptr;
}

Runtime::Runtime(RuntimeOptions options)
    : io_(static_cast<int>(options.worker_threads == 0 ? 1 : options.worker_threads)),
      blocking_(options.blocking_threads == 0 ? 1 : options.blocking_threads) {
  asio::make_service<RuntimeLink>(io_, this);
  work_.emplace(io_.get_executor());
  const std::size_t n = options.worker_threads == 0 ? 1 : options.worker_threads;
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  stop_.request_stop();
  work_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  // Jobs still queued on the pool are dropped; running ones finish (they hold the stop token).
  blocking_.stop();
  blocking_.join();
  // io_ is destroyed last (first member): tasks parked on its timers and sockets are
  // destroyed there, running their destructors.
}

void Runtime::spawn(Task<void> task) {
  asio::co_spawn(asio::make_strand(io_), std::move(task), [](std::exception_ptr e) { report_failure(e); });
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<void> yield_now() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

}  // namespace tarvel::utils::tasks
