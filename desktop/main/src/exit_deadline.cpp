/*
 * A detached thread sleeps on a semaphore until the signal handler or the closing window posts it,
 * then gives the process kExitDeadline to end before ending it by force. The handler leaves a flag
 * that the window loop reads through exit_requested, and the clock's thread calls the stored wake
 * so that a sleeping loop looks at it. The wake is shared between threads and is touched only
 * under its mutex.
 */
#include "tarvel/desktop/main/exit_deadline.hpp"

#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tarvel/utils/stop.hpp"

namespace tarvel::desktop {
namespace {

sem_t started;  // posted once the clock runs: sem_post and the flag are safe in a signal handler
std::atomic<bool> terminate_requested{false};

std::mutex& wake_mutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& wake_slot() {
  static std::function<void()> f;
  return f;
}

// The flag is stored before the post, so the clock finds it set when it wakes. Calling the wake is
// left to that thread, because a mutex must not be locked in a signal handler.
void on_terminate(int) {
  terminate_requested.store(true);
  utils::request_stop();
  (void)sem_post(&started);
}

void run_clock() {
  while (sem_wait(&started) != 0 && errno == EINTR) {
  }
  if (terminate_requested.load()) {
    // The lock is held during the call, so set_exit_wake(nullptr) cannot return while the old wake
    // still runs on the window.
    std::lock_guard lock(wake_mutex());
    if (wake_slot()) wake_slot()();
  }
  std::this_thread::sleep_for(kExitDeadline);
  static constexpr char kText[] = "the program did not end within its exit deadline; ending it now\n";
  (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
  // _Exit runs no destructors or exit handlers, which could otherwise wait for the very work that
  // is stuck.
  std::_Exit(0);
}

}  // namespace

void install_exit_deadline() {
  static const bool installed = [] {
    // The order matters: the semaphore must exist before the thread waits on it and before the
    // handler can post it.
    if (sem_init(&started, 0, 0) != 0) return false;
    std::thread(run_clock).detach();
    struct sigaction action {};
    action.sa_handler = on_terminate;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGTERM, &action, nullptr) == 0;
  }();
  (void)installed;
}

void set_exit_wake(std::function<void()> wake) {
  std::lock_guard lock(wake_mutex());
  wake_slot() = std::move(wake);
  // A SIGTERM before the window was there has already passed the clock's wake.
}

bool exit_requested() { return terminate_requested.load(); }

// A post after a SIGTERM's does not restart the time, since the clock waits just once.
void start_exit_deadline() { (void)sem_post(&started); }

}  // namespace tarvel::desktop
