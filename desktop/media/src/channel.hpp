#pragma once
// A bounded queue between threads: blocking send, blocking and non-blocking receive. Dropping
// the receiver wakes a blocked sender (its send fails); the last sender gone, an empty queue
// reports the end.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace tarvel::desktop::media {

template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable not_full, not_empty;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver = true;
};

enum class Received { Item, Empty, Closed };

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(Sender&& other) noexcept = default;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->senders;
    state_->not_empty.notify_all();
  }
  // Blocks while the queue is full; false when the receiver is gone.
  bool send(T item) {
    std::unique_lock lock(state_->mutex);
    state_->not_full.wait(lock, [&] { return !state_->receiver || state_->items.size() < state_->capacity; });
    if (!state_->receiver) return false;
    state_->items.push_back(std::move(item));
    state_->not_empty.notify_one();
    return true;
  }
  // Each item as room comes, as many at once as there is room for; false when the receiver
  // is gone.
  bool send_all(std::span<const T> items) {
    std::unique_lock lock(state_->mutex);
    while (!items.empty()) {
      state_->not_full.wait(lock, [&] { return !state_->receiver || state_->items.size() < state_->capacity; });
      if (!state_->receiver) return false;
      const std::size_t n = std::min(items.size(), state_->capacity - state_->items.size());
      state_->items.insert(state_->items.end(), items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n));
      items = items.subspan(n);
      state_->not_empty.notify_all();
    }
    return true;
  }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&& other) noexcept = default;
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  Received try_receive(T& out) {
    std::lock_guard lock(state_->mutex);
    return take(out);
  }
  // Up to out.size() items, waiting at most `wait` for the first; counts what was taken.
  std::size_t receive_some(std::span<T> out, std::chrono::milliseconds wait, bool& closed) {
    std::unique_lock lock(state_->mutex);
    state_->not_empty.wait_for(lock, wait, [&] { return !state_->items.empty() || state_->senders == 0; });
    std::size_t n = 0;
    while (n < out.size() && !state_->items.empty()) {
      out[n++] = std::move(state_->items.front());
      state_->items.pop_front();
    }
    if (n > 0) state_->not_full.notify_all();
    closed = state_->items.empty() && state_->senders == 0;
    return n;
  }
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

 private:
  Received take(T& out) {
    if (state_->items.empty()) return state_->senders == 0 ? Received::Closed : Received::Empty;
    out = std::move(state_->items.front());
    state_->items.pop_front();
    state_->not_full.notify_one();
    return Received::Item;
  }
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver = false;
    state_->items.clear();
    state_->not_full.notify_all();
  }
  std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tarvel::desktop::media
