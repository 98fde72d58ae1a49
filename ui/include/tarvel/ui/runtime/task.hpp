#pragma once
// What `update` asks the runtime to do next. A Task is a list of actions; the
// results come back as Messages through the main-thread queue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::ui {

using WindowId = std::uint32_t;

// Native window handle (an X11 window or an HWND), as the platform gives it.
struct NativeHandle {
  enum class Kind : std::uint8_t { None, X11, Wayland, Win32 };
  Kind kind{Kind::None};
  std::uintptr_t window{0};
  std::uintptr_t display{0};
};

namespace detail {
// Parameters, not lambda captures, so they live in the coroutine frame.
template <typename Message, typename T, typename F>
utils::tasks::Task<void> run_future(std::shared_ptr<utils::tasks::Task<T>> future, F map,
                                    std::function<void(Message)> send) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(*future);
    send(map());
  } else {
    T value = co_await std::move(*future);
    send(map(std::move(value)));
  }
}
} // namespace detail

template <typename Message>
class Task {
public:
  struct Done { Message message; };
  // A coroutine on the multi-thread runtime; its result becomes a Message.
  struct Future { std::function<utils::tasks::Task<void>(std::function<void(Message)>)> start; };
  struct Delay { std::chrono::milliseconds after; Message message; };
  struct ReadClipboard { std::function<Message(std::optional<std::string>)> to_message; };
  struct WriteClipboard { std::string text; };
  struct FocusId { std::string id; };
  struct FocusNext {};
  struct FocusPrevious {};
  struct LatestWindow { std::function<Message(std::optional<WindowId>)> to_message; };
  struct ToggleMaximize { WindowId window; };
  struct StartMove { WindowId window; };
  struct GetNativeHandle { WindowId window; std::function<Message(NativeHandle)> to_message; };
  // The task `then` builds for the most recent window (none without one), run at once.
  struct WithLatestWindow { std::function<Task(std::optional<WindowId>)> then; };
  using Action = std::variant<Done, Future, Delay, ReadClipboard, WriteClipboard, FocusId, FocusNext, FocusPrevious,
                              LatestWindow, ToggleMaximize, StartMove, GetNativeHandle, WithLatestWindow>;

  Task() = default;
  static Task none() { return {}; }
  static Task done(Message m) { return Task(Action{Done{std::move(m)}}); }
  static Task batch(std::vector<Task> tasks) {
    Task t;
    for (Task& each : tasks)
      for (Action& a : each.actions_) t.actions_.push_back(std::move(a));
    return t;
  }
  // Runs `future` on the runtime's workers and sends `map(result)` back.
  template <typename T, typename F>
  static Task perform(utils::tasks::Task<T> future, F map) {
    auto shared = std::make_shared<utils::tasks::Task<T>>(std::move(future));
    return Task(Action{Future{[shared, map = std::move(map)](std::function<void(Message)> send) {
      return detail::run_future<Message, T, F>(shared, map, std::move(send));
    }}});
  }
  static Task delay(std::chrono::milliseconds after, Message m) { return Task(Action{Delay{after, std::move(m)}}); }
  static Task read_clipboard(std::function<Message(std::optional<std::string>)> f) {
    return Task(Action{ReadClipboard{std::move(f)}});
  }
  static Task write_clipboard(std::string text) { return Task(Action{WriteClipboard{std::move(text)}}); }
  static Task focus(std::string id) { return Task(Action{FocusId{std::move(id)}}); }
  static Task focus_next() { return Task(Action{FocusNext{}}); }
  static Task focus_previous() { return Task(Action{FocusPrevious{}}); }
  static Task latest_window(std::function<Message(std::optional<WindowId>)> f) {
    return Task(Action{LatestWindow{std::move(f)}});
  }
  static Task with_latest_window(std::function<Task(std::optional<WindowId>)> then) {
    return Task(Action{WithLatestWindow{std::move(then)}});
  }
  static Task toggle_maximize(WindowId id) { return Task(Action{ToggleMaximize{id}}); }
  static Task start_move(WindowId id) { return Task(Action{StartMove{id}}); }
  static Task native_handle(WindowId id, std::function<Message(NativeHandle)> f) {
    return Task(Action{GetNativeHandle{id, std::move(f)}});
  }

  std::vector<Action>& actions() { return actions_; }
  bool empty() const { return actions_.empty(); }

private:
  explicit Task(Action a) { actions_.push_back(std::move(a)); }
  std::vector<Action> actions_{};
};

} // namespace tarvel::ui
