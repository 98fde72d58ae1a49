#pragma once
// Unbounded, closable multi-producer channels. Asio's own channels have a fixed capacity;
// the board's queues (outgoing commits, realtime events) must never block or drop a sender.
//
// - send never blocks; on a closed channel the value comes back to the sender.
// - try_recv takes a value without waiting (the frame thread drains this way).
// - recv waits inside a task: it gives the next value, or none once the channel is closed and
//   empty. The waiting task must run on a strand or a one-thread context (every task of a
//   Runtime or a LocalSet does); a task dropped while waiting leaves the channel unharmed.
// - The channel closes when close() is called on either side, when every Sender is gone, or
//   when the Receiver is gone. Values sent before the close are still received.

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::utils::tasks {

namespace detail {

template <class T>
struct ChannelState {
  // A receiver parked in recv: its timer lives on the task's own executor and is cancelled
  // there (posted), which is what wakes the task. The task may be destroyed after a wake was
  // posted; it clears `timer` on leaving, and the posted wake runs on that same executor, so
  // it sees whether the timer still exists.
  struct Parked {
    asio::steady_timer* timer;
    asio::any_io_executor executor;
  };
  struct Waiter {
    std::shared_ptr<Parked> parked;
  };

  std::mutex mutex;
  std::deque<T> queue;
  std::list<Waiter> waiters;
  std::size_t senders = 0;
  bool closed = false;

  void wake_all_locked() {
    for (auto& w : waiters) {
      asio::post(w.parked->executor, [parked = w.parked] {
        if (parked->timer) parked->timer->cancel();
      });
    }
    waiters.clear();
  }
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    wake_all_locked();
  }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { add(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // The value back when the channel is closed.
  std::expected<void, T> send(T value) const {
    if (!state_) return std::unexpected(std::move(value));
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return std::unexpected(std::move(value));
    state_->queue.push_back(std::move(value));
    state_->wake_all_locked();
    return {};
  }
  void close() const {
    if (state_) state_->close();
  }
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { add(); }
  void add() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) {
      state_->closed = true;
      state_->wake_all_locked();
    }
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return pop_locked(*state_);
  }

  // The next value, or none once the channel is closed and drained.
  Task<std::optional<T>> recv() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    auto parked = std::make_shared<typename detail::ChannelState<T>::Parked>(&timer, timer.get_executor());
    // Leaving recv in any way (a value, a close, the task destroyed) ends the timer's use.
    struct Leave {
      typename detail::ChannelState<T>::Parked* parked;
      ~Leave() { parked->timer = nullptr; }
    } leave{parked.get()};
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (auto value = pop_locked(*state)) co_return value;
        if (state->closed) co_return std::nullopt;
        state->waiters.push_back({parked});
      }
      // Deregisters when woken, and also when the task is destroyed while parked here.
      struct Unpark {
        detail::ChannelState<T>* state;
        const typename detail::ChannelState<T>::Parked* parked;
        ~Unpark() {
          std::lock_guard lock(state->mutex);
          state->waiters.remove_if([this](const auto& w) { return w.parked.get() == parked; });
        }
      } unpark{state.get(), parked.get()};
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      timer.expires_at(asio::steady_timer::time_point::max());
    }
  }

  void close() {
    if (state_) state_->close();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  static std::optional<T> pop_locked(detail::ChannelState<T>& state) {
    if (state.queue.empty()) return std::nullopt;
    T value = std::move(state.queue.front());
    state.queue.pop_front();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tarvel::utils::tasks
