/*
 * Exercises the coroutine task layer: a LocalSet whose tasks advance only when a frame calls tick,
 * a Runtime with worker and blocking threads, channels between tasks and threads, and run_parts
 * for splitting work. Tasks receive their state as coroutine parameters and report back through
 * references, promises or channels. Tests on a LocalSet tick it by hand until the handles say
 * finished, while Runtime tests wait on a future or an atomic. Most waits are bounded, so that a
 * lost wake-up fails the test instead of hanging it. The teardown tests count live frames and
 * threads to show that nothing survives the owner.
 */
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <map>
#include <mutex>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/utils/tasks/blocking.hpp"
#include "tarvel/utils/tasks/channel.hpp"
#include "tarvel/utils/tasks/local_set.hpp"
#include "tarvel/utils/tasks/parts.hpp"
#include "tarvel/utils/tasks/runtime.hpp"
#include "thread_census.hpp"

namespace {

namespace tasks = tarvel::utils::tasks;
using tasks::Task;
using namespace std::chrono_literals;

// Counts live instances, so a test sees whether a dropped task's frame was destroyed.
struct Alive {
  // In this body n is the parameter, which hides the member; both refer to the same atomic. That
  // atomic must outlive each frame holding an Alive, because the destructor writes to it.
  explicit Alive(std::atomic<int>& n) : n(n) { ++n; }
  ~Alive() { --n; }
  std::atomic<int>& n;
};

TEST(LocalSet, ThousandTasksInterleaveAtTheirAwaitPointsWhileFramesKeepTicking) {
  constexpr int kTasks = 1000;
  constexpr int kSteps = 3;
  std::vector<std::pair<int, int>> log;  // (task, step), or (-1, frame) for a frame boundary
  tasks::LocalSet local;
  std::vector<tasks::LocalTaskHandle> handles;
  {
    // Only spawn_local needs the entered set. The guard is gone before the loop below, and tick is
    // called on the set directly.
    tasks::LocalSet::Enter enter(local);
    for (int id = 0; id < kTasks; ++id) {
      // The lambda captures nothing and takes its state as parameters. The closure is a temporary
      // that dies with this statement, while parameters live in the coroutine frame, so captures
      // would dangle once the task resumes from a later tick.
      handles.push_back(tasks::spawn_local([](int id, std::vector<std::pair<int, int>>& log) -> Task<void> {
        for (int step = 0; step < kSteps; ++step) {
          log.emplace_back(id, step);
          co_await tasks::yield_now();
        }
      }(id, log)));
    }
  }
  int frames = 0;
  std::size_t max_ran = 0;
  // The frame cap inside the loop turns a task that is never resumed into a failure rather than an
  // endless loop.
  while (!std::all_of(handles.begin(), handles.end(), [](const auto& h) { return h.finished(); })) {
    ASSERT_LT(frames, 10000) << "tasks never finished";
    const std::size_t ran = local.tick(100);
    max_ran = std::max(max_ran, ran);
    // The marker follows the steps of its tick. Steps of the first two ticks therefore both count
    // as frame 0 in the scan below, and those of the third tick count as frame 1.
    log.emplace_back(-1, frames++);
  }
  EXPECT_LE(max_ran, 100u);
  // 1000 tasks with 3 steps each, at no more than 100 per tick, need at least 30 frames.
  EXPECT_GE(frames, kTasks * kSteps / 100);  // the work was spread over many frames

  // Every task made step s before any task made step s + 1: they took turns at each await.
  int last_step = 0;
  std::size_t steps_seen = 0;
  std::set<int> frames_between;
  int frame = 0;
  for (const auto& [id, step] : log) {
    if (id < 0) {
      frame = step;
      continue;
    }
    // The step may never fall along the log: all the 0s, then all the 1s, then all the 2s. A task
    // running ahead would log a 1 before another task's 0.
    EXPECT_GE(step, last_step) << "task " << id;
    last_step = step;
    ++steps_seen;
    frames_between.insert(frame);
  }
  EXPECT_EQ(steps_seen, static_cast<std::size_t>(kTasks * kSteps));
  EXPECT_GT(frames_between.size(), 10u);  // task steps sit in many different frames
}

TEST(LocalSet, SpawnLocalTargetsTheEnteredSetAndNests) {
  tasks::LocalSet outer;
  tasks::LocalSet inner;
  EXPECT_EQ(tasks::LocalSet::current(), nullptr);
  tasks::LocalSet::Enter a(outer);
  EXPECT_EQ(tasks::LocalSet::current(), &outer);
  {
    tasks::LocalSet::Enter b(inner);
    EXPECT_EQ(tasks::LocalSet::current(), &inner);
    int ran = 0;
    // The task belongs to the set that is current at the time of the spawn. Ticking outer must
    // leave ran at 0, and only inner's tick runs the task.
    auto h = tasks::spawn_local([](int& ran) -> Task<void> {
      ++ran;
      co_return;
    }(ran));
    outer.tick();
    EXPECT_EQ(ran, 0);
    inner.tick();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(h.finished());
  }
  EXPECT_EQ(tasks::LocalSet::current(), &outer);
}

TEST(LocalSet, BlockingWorkResumesTheTaskOnTheFrameThread) {
  // Declared before the set, so it is destroyed after it and outlives the task that holds a
  // reference to it.
  tasks::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  tasks::LocalSet local;
  tasks::LocalSet::Enter enter(local);
  std::thread::id job_thread;
  std::thread::id resumed_on;
  std::string result;
  auto h = tasks::spawn_local([](tasks::Runtime& rt, std::thread::id& job, std::thread::id& resumed,
                                 std::string& result) -> Task<void> {
    result = co_await rt.spawn_blocking([&job] {
      job = std::this_thread::get_id();
      return std::string("fetched");
    });
    resumed = std::this_thread::get_id();
  }(runtime, job_thread, resumed_on, result));
  // The job ends on a pool thread, but its task can resume only inside tick, so this thread has to
  // keep ticking. The limit allows at least two seconds.
  for (int i = 0; i < 2000 && !h.finished(); ++i) {
    local.tick();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(h.finished());
  EXPECT_EQ(result, "fetched");
  EXPECT_NE(job_thread, std::this_thread::get_id());
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

// One blocking thread and two jobs queued in one tick: the first ends once both are queued,
// the second waits until the first job's task has resumed, which a completion queued on the
// pool behind the second job never does.
TEST(LocalSet, ABlockingJobResumesItsTaskWhenItEndsNotAfterTheJobsQueuedBehindIt) {
  // The single blocking thread is essential: the second job cannot start until the first has
  // returned.
  tasks::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  tasks::LocalSet local;
  tasks::LocalSet::Enter enter(local);
  std::promise<void> both_queued, first_resumed;
  std::shared_future<void> queued = both_queued.get_future().share();
  std::shared_future<void> resumed = first_resumed.get_future().share();
  bool second_saw_it = false;
  // Named jobs and references: GCC 12 destroys non-trivial temporaries of a co_await twice.
  auto first = tasks::spawn_local([](tasks::Runtime& rt, std::shared_future<void>& queued,
                                     std::promise<void>& p) -> Task<void> {
    // The bounded wait lets the test end with a failure if the signal never comes.
    auto job = rt.spawn_blocking([&queued] { (void)queued.wait_for(10s); });
    co_await std::move(job);
    p.set_value();
  }(runtime, queued, first_resumed));
  auto second = tasks::spawn_local([](tasks::Runtime& rt, std::shared_future<void>& resumed, bool& saw) -> Task<void> {
    // If the first task's completion waited behind this job, first_resumed would stay unset, the
    // wait would time out after 10 s and saw would be false.
    auto job = rt.spawn_blocking([&resumed] { return resumed.wait_for(10s) == std::future_status::ready; });
    saw = co_await std::move(job);
  }(runtime, resumed, second_saw_it));
  local.tick();
  // Set only after the tick in which both tasks reached their await, so the second job is already
  // queued when the first one ends.
  both_queued.set_value();
  // At least 20 s of polling, longer than the 10 s wait in a job, so a wrong order shows up as
  // second_saw_it being false rather than as unfinished tasks.
  for (int i = 0; i < 20000 && !(first.finished() && second.finished()); ++i) {
    local.tick();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(first.finished() && second.finished());
  EXPECT_TRUE(second_saw_it);
}

TEST(LocalSet, ABlockingJobsExceptionReachesItsTask) {
  tasks::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  tasks::LocalSet local;
  tasks::LocalSet::Enter enter(local);
  std::string caught;
  auto h = tasks::spawn_local([](tasks::Runtime& rt, std::string& caught) -> Task<void> {
    // The job throws on the pool thread and the exception surfaces at the co_await, so an ordinary
    // catch inside the coroutine handles it. The job's explicit int return type keeps this on the
    // path that yields a value.
    try {
      (void)co_await rt.spawn_blocking([]() -> int { throw std::runtime_error("no disk"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  }(runtime, caught));
  for (int i = 0; i < 2000 && !h.finished(); ++i) {
    local.tick();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(h.finished());
  EXPECT_EQ(caught, "no disk");
}

TEST(LocalSet, DroppingTheSetDestroysUnfinishedTasks) {
  // Lives outside the block because the frames destroyed with the set still decrement it.
  std::atomic<int> alive{0};
  auto [tx, rx] = tasks::unbounded_channel<int>();
  {
    tasks::LocalSet local;
    tasks::LocalSet::Enter enter(local);
    for (int i = 0; i < 10; ++i) {
      // The returned handle is thrown away, which does not cancel the task: the count below still
      // includes it.
      tasks::spawn_local([](std::atomic<int>& alive) -> Task<void> {
        Alive a(alive);
        co_await tasks::sleep_for(1h);
      }(alive));
    }
    // The receiver is passed by value and so belongs to the frame. Destroying the frame is what
    // closes the channel for tx.
    tasks::spawn_local([](std::atomic<int>& alive, tasks::Receiver<int> rx) -> Task<void> {
      Alive a(alive);
      co_await rx.recv();
    }(alive, std::move(rx)));
    // One tick brings each task to its await. Without it no Alive would exist yet and the zero
    // count after the block would prove nothing.
    local.tick();
    EXPECT_EQ(alive.load(), 11);
    EXPECT_FALSE(tx.is_closed());
  }
  EXPECT_EQ(alive.load(), 0);
  EXPECT_TRUE(tx.is_closed());  // the receiver went with its task
}

TEST(Channel, IsUnboundedOrderedAndClosable) {
  auto [tx, rx] = tasks::unbounded_channel<int>();
  // Nothing is received until all 100000 values are in, so a capacity limit would show here.
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(tx.send(i).has_value());
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(rx.try_recv(), i);
  EXPECT_EQ(rx.try_recv(), std::nullopt);

  tx.send(7).value();
  rx.close();
  const auto back = tx.send(8);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error(), 8);  // the value comes back to the sender
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(rx.try_recv(), 7);  // sent before the close: still delivered
}

TEST(Channel, ClosesWhenTheLastSenderOrTheReceiverIsGone) {
  auto [tx, rx] = tasks::unbounded_channel<std::string>();
  {
    auto copy = tx;
    // Both live senders end with this block. The moved-from tx stays in scope and must not count
    // as a sender, or the channel would never close.
    tasks::Sender<std::string> moved = std::move(tx);
    EXPECT_FALSE(copy.is_closed());
  }
  tasks::LocalSet local;
  tasks::LocalSet::Enter enter(local);
  // Starts with a value, so that nullopt at the end can only have come from recv.
  std::optional<std::string> got = "unset";
  auto h = tasks::spawn_local([](tasks::Receiver<std::string>& rx, std::optional<std::string>& got) -> Task<void> {
    got = co_await rx.recv();
  }(rx, got));
  // A single tick is enough, because recv on a closed, empty channel finishes without waiting for
  // anything.
  local.tick();
  EXPECT_TRUE(h.finished());
  EXPECT_EQ(got, std::nullopt);

  auto [tx2, rx2] = tasks::unbounded_channel<int>();
  { auto gone = std::move(rx2); }
  EXPECT_TRUE(tx2.is_closed());
  EXPECT_FALSE(tx2.send(1).has_value());
}

TEST(Channel, WakesATaskOnAnotherThreadForEveryValue) {
  tasks::Runtime runtime({.worker_threads = 3, .blocking_threads = 1});
  auto [tx, rx] = tasks::unbounded_channel<int>();
  std::promise<long long> sum;
  auto done = sum.get_future();
  runtime.spawn([](tasks::Receiver<int> rx, std::promise<long long>& sum) -> Task<void> {
    long long total = 0;
    while (auto v = co_await rx.recv()) total += *v;
    // Reached only after recv has returned nullopt, that is, once all senders are gone and the
    // queue is drained.
    sum.set_value(total);
  }(std::move(rx), sum));
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    // The init-capture gives each producer its own sender, so the channel stays open until every
    // copy and the original are gone.
    producers.emplace_back([tx = tx] {
      for (int i = 1; i <= 5000; ++i) {
        tx.send(i).value();
        // The pauses give the receiver a chance to empty the queue and park again, so it has to be
        // woken many times and not just once.
        if (i % 500 == 0) std::this_thread::sleep_for(100us);
      }
    });
  }
  for (auto& t : producers) t.join();
  { auto last = std::move(tx); }  // the last sender closes the channel
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  // Each producer sends 1 to 5000, which sums to 12502500; four of them make 50010000. A lost or
  // doubled value changes the total.
  EXPECT_EQ(done.get(), 4LL * 5000 * 5001 / 2);
}

TEST(Runtime, RunsTasksOnItsWorkersAndTimersFire) {
  tasks::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  EXPECT_EQ(runtime.worker_count(), 2u);
  std::promise<std::thread::id> where;
  auto f = where.get_future();
  runtime.spawn([](std::promise<std::thread::id>& where) -> Task<void> {
    const auto start = std::chrono::steady_clock::now();
    co_await tasks::sleep_for(20ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    where.set_value(std::this_thread::get_id());
  }(where));
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

TEST(Runtime, ATaskFindsItsRuntimesBlockingPoolFromItsExecutor) {
  tasks::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  std::promise<std::pair<std::thread::id, std::thread::id>> where;
  auto f = where.get_future();
  // Spawned the way the GUI toolkit spawns, on a strand of the executor, without the runtime.
  boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()),
                        [](std::promise<std::pair<std::thread::id, std::thread::id>>& where) -> Task<void> {
                          // Taken before the first await, while the task is still on a worker
                          // thread, for comparison with the pool's thread.
                          const auto worker = std::this_thread::get_id();
                          const auto pool = co_await tasks::on_blocking_pool([] { return std::this_thread::get_id(); });
                          // The pool also accepts a job that takes a stop token. With the runtime
                          // still alive, no stop has been requested.
                          const bool stopped = co_await tasks::on_blocking_pool(
                              [](std::stop_token stop) { return stop.stop_requested(); });
                          EXPECT_FALSE(stopped);
                          where.set_value({worker, pool});
                        }(where),
                        boost::asio::detached);
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  const auto [worker, pool] = f.get();
  EXPECT_NE(worker, pool);
  EXPECT_EQ(tasks::runtime_of(boost::asio::any_io_executor(runtime.executor())), &runtime);
  // An executor that belongs to no Runtime gives nullptr rather than a wrong match.
  boost::asio::io_context other;
  EXPECT_EQ(tasks::runtime_of(boost::asio::any_io_executor(other.get_executor())), nullptr);
}

// The census the thread checks here rest on: a thread left running is seen however long it is
// waited for, and a joined one is not, however busy the machine (its kernel entry outlives the
// join for a moment).
TEST(ThreadCensus, SeesAThreadLeftRunningAndNeverAJoinedOne) {
  // Built before the thread starts, since born() counts only threads that appear after it.
  const tarvel::test::ThreadCensus threads;
  std::latch release(1);
  std::thread running([&] { release.wait(); });
  EXPECT_EQ(threads.born(), 1u);
  // The thread is blocked on the latch, so the count cannot fall to 0 within the 50 ms.
  EXPECT_FALSE(threads.settles_at(0, 50ms));
  release.count_down();
  running.join();
  // Many short rounds, to meet the brief moment in which a joined thread is still visible to the
  // kernel.
  for (int i = 0; i < 200; ++i) {
    std::thread([] {}).join();
    ASSERT_TRUE(threads.settles_at(0)) << "round " << i << ": " << threads.born();
  }
}

TEST(Runtime, DroppingItCancelsEveryTaskAndLeavesNoThread) {
  const tarvel::test::ThreadCensus threads;
  std::atomic<int> alive{0};
  std::atomic<bool> blocking_saw_stop{false};
  std::atomic<bool> blocking_running{false};
  auto [tx, rx] = tasks::unbounded_channel<int>();
  {
    tasks::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
    // Declared after the runtime and so destroyed before it. The wait for 52 below (50 sleepers,
    // the receiver and the blocking task) makes sure that no task increments it later.
    std::atomic<int> started{0};
    for (int i = 0; i < 50; ++i) {
      runtime.spawn([](std::atomic<int>& alive, std::atomic<int>& started) -> Task<void> {
        Alive a(alive);
        ++started;
        co_await tasks::sleep_for(1h);
        // Reached only if cancellation resumed the task as though its sleep had ended.
        ADD_FAILURE() << "a sleeping task ran past its await";
      }(alive, started));
    }
    runtime.spawn([](std::atomic<int>& alive, std::atomic<int>& started, tasks::Receiver<int> rx) -> Task<void> {
      Alive a(alive);
      ++started;
      co_await rx.recv();
    }(alive, started, std::move(rx)));
    runtime.spawn([](tasks::Runtime& rt, std::atomic<int>& alive, std::atomic<int>& started,
                     std::atomic<bool>& running, std::atomic<bool>& saw_stop) -> Task<void> {
      Alive a(alive);
      ++started;
      // The job loops until its token is signalled, so the runtime has to request a stop while it
      // is being destroyed; otherwise the job would never end.
      co_await rt.spawn_blocking([&running, &saw_stop](std::stop_token stop) {
        running = true;
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        saw_stop = true;
      });
    }(runtime, alive, started, blocking_running, blocking_saw_stop));
    // A job still queued when the runtime goes is dropped; this one is running by then.
    while (started.load() < 52 || !blocking_running.load()) std::this_thread::sleep_for(1ms);
    // Shows that the census does see the runtime's threads, so the zero after the block means
    // something.
    EXPECT_GT(threads.born(), 0u);
  }
  EXPECT_EQ(alive.load(), 0);
  EXPECT_TRUE(blocking_saw_stop.load());
  EXPECT_TRUE(threads.settles_at(0)) << threads.born();
  EXPECT_FALSE(tx.send(1).has_value());  // the parked receiver was dropped with its task
}

// Every part runs once, on the caller or a worker of the runtime; with the workers held up
// elsewhere the caller runs them all, and without a runtime it runs them in order.
TEST(RunParts, EveryPartRunsOnceOnTheCallerOrTheWorkers) {
  struct Case {
    const char* name;
    bool runtime;
    bool workers_busy;
    std::size_t parts;
  };
  const Case cases[] = {
      {"no runtime", false, false, 9}, {"no part", true, false, 0},   {"one part", true, false, 1},
      {"few parts", true, false, 3},   {"many parts", true, false, 200}, {"busy workers", true, true, 40},
  };
  for (const Case& c : cases) {
    // Built for each case, even the one without a runtime, where run_parts simply gets nullptr.
    tasks::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // One count for each of the two workers. Waiting on it guarantees that both sit inside a
    // blocking handler before run_parts starts.
    std::latch held(2);
    if (c.workers_busy) {
      for (int i = 0; i < 2; ++i) {
        boost::asio::post(runtime.executor(), [&held, released] {
          held.count_down();
          released.wait();
        });
      }
      held.wait();
    }
    // Parts may run at the same time on several threads, so both containers need the lock.
    std::mutex mutex;
    std::vector<std::size_t> order;
    std::map<std::size_t, std::thread::id> where;
    tasks::run_parts(c.runtime ? &runtime : nullptr, c.parts, [&](std::size_t part) {
      std::lock_guard lock(mutex);
      order.push_back(part);
      where.emplace(part, std::this_thread::get_id());
    });
    // Comes only after run_parts has returned. In the busy case, waiting for a worker would
    // therefore deadlock, and the caller has to do all 40 parts itself.
    release.set_value();
    ASSERT_EQ(order.size(), c.parts) << c.name;
    // order counts runs while where counts distinct parts, as emplace ignores a repeated key. With
    // 9 parts and one of them run twice, order would hold 10 and where 9.
    ASSERT_EQ(where.size(), c.parts) << c.name;
    if (!c.runtime || c.workers_busy) {
      for (const auto& [part, thread] : where) EXPECT_EQ(thread, std::this_thread::get_id()) << c.name;
    }
    // Order is promised only without a runtime; with workers the parts may interleave.
    if (!c.runtime) {
      for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i) << c.name;
    }
  }
}

TEST(RunParts, APartsFailureComesBackOnceEveryPartHasRun) {
  tasks::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  std::atomic<int> ran{0};
  bool thrown = false;
  try {
    tasks::run_parts(&runtime, 50, [&](std::size_t part) {
      // Counted before the throw, so the failing part is included in the 50.
      ++ran;
      if (part == 7) throw std::runtime_error("part 7");
    });
  } catch (const std::runtime_error& e) {
    thrown = true;
    EXPECT_STREQ(e.what(), "part 7");
  }
  // The flag is needed because the checks in the catch block are skipped when nothing is thrown.
  EXPECT_TRUE(thrown);
  // All 50 parts ran, so a failure in part 7 neither stops the others nor surfaces before they are
  // done.
  EXPECT_EQ(ran.load(), 50);
}

}  // namespace
