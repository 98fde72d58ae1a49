#pragma once
// The Elm-style loop: one state, one Message type, `update` on the main
// thread in arrival order, `view` rebuilt after every round and redrawn.
//
// `Runner` is the loop without a window: a `Host` (the SDL window, or a test
// double) feeds it events and the time, and it hands back the frame to draw.
// Results of tasks arrive through a thread-safe queue that wakes the host.

#include <algorithm>
#include <any>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "tarvel/ui/runtime/subscription.hpp"
#include "tarvel/ui/runtime/task.hpp"
#include "tarvel/ui/user_interface.hpp"

namespace tarvel::ui {

// The window side of the loop.
class Host {
public:
  virtual ~Host() = default;
  virtual Size logical_size() const = 0;
  virtual Clipboard& clipboard() = 0;
  virtual void set_cursor(Interaction interaction) = 0;
  virtual std::optional<WindowId> window_id() const = 0;
  virtual void toggle_maximize(WindowId id) = 0;
  virtual void start_move(WindowId id) = 0;
  virtual NativeHandle native_handle(WindowId id) const = 0;
  // Called from any thread when a message is queued: the loop should run.
  virtual void wake() = 0;
};

template <typename State, typename Message>
struct Application {
  State state;
  std::function<Task<Message>(State&, Message)> update;
  std::function<Element(const State&)> view;
  std::function<Subscription<Message>(const State&)> subscription = [](const State&) { return Subscription<Message>{}; };
  // Runs before each frame is drawn, after the round's messages: work whose outcome the frame
  // shows (a canvas's own step) and what it changes of the state; true when the view is to be
  // built again, so the frame shows that state and not the one of the round before.
  std::function<bool(State&)> before_frame{};
};

template <typename State, typename Message>
class Runner {
public:
  using Now = std::function<Clock::time_point()>;

  Runner(Application<State, Message> app, Host& host, Context& context, Now now,
         utils::tasks::Runtime* runtime = nullptr)
      : app_(std::move(app)), host_(host), context_(context), now_(std::move(now)), runtime_(runtime),
        inbox_(std::make_shared<Inbox>()) {
    inbox_->host = &host_;
  }
  ~Runner() {
    std::lock_guard lock(inbox_->mutex);
    inbox_->host = nullptr; // futures finishing later find no one to wake
  }

  // First view and subscriptions.
  void start() {
    context_.now = now_();
    context_.clipboard = &host_.clipboard();
    rebuild();
    refresh_subscriptions();
  }

  // One round: each event to the widgets and raw listeners, its messages
  // through `update` and a new view before the next event (so a widget never
  // sees an event against a stale value), then timers and queued messages.
  void process(const std::vector<Event>& events) {
    context_.now = now_();
    for (const Event& e : events) {
      std::vector<Message> round;
      if (const auto* r = std::get_if<WindowResized>(&e)) {
        ui_.resize({r->width, r->height}, context_);
        for (const auto& f : resize_) round.push_back(f(r->width, r->height));
      }
      auto result = ui_.handle_events({e}, context_);
      for (std::any& m : result.messages) round.push_back(std::any_cast<Message>(std::move(m)));
      for (const auto& f : raw_)
        if (auto m = f(e, result.statuses.front())) round.push_back(std::move(*m));
      if (result.redraw_at && (!redraw_at_ || *result.redraw_at < *redraw_at_)) redraw_at_ = result.redraw_at;
      dirty_ = dirty_ || result.redraw;
      apply(round);
    }
    // A redraw asked for (a caret blink) is due: draw once, and let it go, or the loop would
    // find the past deadline on every wait and never sleep again.
    if (redraw_at_ && *redraw_at_ <= context_.now) {
      dirty_ = true;
      redraw_at_.reset();
    }
    std::vector<Message> round;
    fire_timers(round);
    {
      std::lock_guard lock(inbox_->mutex);
      for (Message& m : inbox_->messages) round.push_back(std::move(m));
      inbox_->messages.clear();
    }
    apply(round);
    if (!events.empty()) host_.set_cursor(ui_.interaction());
  }

  // Just before a frame is drawn: the application's before-frame work, and the view and the
  // subscriptions again when it changed the state.
  void prepare_frame() {
    if (!app_.before_frame || !app_.before_frame(app_.state)) return;
    rebuild();
    refresh_subscriptions();
  }

  // When the loop must wake next without events (timers, delays, caret blink).
  std::optional<Clock::time_point> next_deadline() const {
    std::optional<Clock::time_point> next = redraw_at_;
    for (const auto& [period, timer] : timers_) next = next ? std::min(*next, timer.next) : timer.next;
    for (const auto& d : delays_) next = next ? std::min(*next, d.at) : d.at;
    return next;
  }

  bool take_dirty() { return std::exchange(dirty_, false); }
  UserInterface& ui() { return ui_; }
  State& state() { return app_.state; }
  // Periods of the timers in force, for tests.
  std::vector<std::chrono::milliseconds> timer_periods() const {
    std::vector<std::chrono::milliseconds> out;
    for (const auto& [p, t] : timers_) out.push_back(p);
    return out;
  }
  // Queues a message from any thread.
  void send(Message m) { push(inbox_, std::move(m)); }
  // Runs a task the program starts with, as if `update` had returned it.
  void perform(Task<Message> task) { run(task); }

private:
  struct Inbox {
    std::mutex mutex;
    std::vector<Message> messages;
    Host* host{nullptr};
  };
  static void push(const std::shared_ptr<Inbox>& inbox, Message m) {
    std::lock_guard lock(inbox->mutex);
    inbox->messages.push_back(std::move(m));
    if (inbox->host) inbox->host->wake();
  }

  struct Timer {
    Clock::time_point next;
    std::function<Message(Clock::time_point)> to_message;
  };
  struct Pending {
    Clock::time_point at;
    Message message;
  };

  void rebuild() { ui_.rebuild(app_.view(app_.state), host_.logical_size(), context_); }

  void apply(std::vector<Message>& round) {
    if (round.empty()) return;
    std::vector<Task<Message>> tasks;
    for (Message& m : round) tasks.push_back(app_.update(app_.state, std::move(m)));
    rebuild();
    for (Task<Message>& t : tasks) run(t);
    refresh_subscriptions();
    dirty_ = true;
  }

  void refresh_subscriptions() {
    const Subscription<Message> subs = app_.subscription(app_.state);
    std::map<std::chrono::milliseconds, Timer> timers;
    resize_.clear();
    raw_.clear();
    const Clock::time_point now = now_();
    for (const auto& entry : subs.entries()) {
      if (const auto* every = std::get_if<typename Subscription<Message>::Every>(&entry)) {
        if (every->period.count() <= 0) continue;
        auto kept = timers_.find(every->period);
        const Clock::time_point next = kept != timers_.end() ? kept->second.next : now + every->period;
        timers.insert_or_assign(every->period, Timer{next, every->to_message});
      } else if (const auto* resize = std::get_if<typename Subscription<Message>::Resize>(&entry)) {
        resize_.push_back(resize->to_message);
      } else if (const auto* raw = std::get_if<typename Subscription<Message>::RawEvents>(&entry)) {
        raw_.push_back(raw->filter);
      }
    }
    timers_ = std::move(timers);
  }

  void fire_timers(std::vector<Message>& out) {
    const Clock::time_point now = now_();
    for (auto& [period, timer] : timers_) {
      if (timer.next > now) continue;
      out.push_back(timer.to_message(now));
      // A late loop skips missed ticks instead of sending a burst.
      while (timer.next <= now) timer.next += period;
    }
    std::stable_sort(delays_.begin(), delays_.end(), [](const Pending& a, const Pending& b) { return a.at < b.at; });
    while (!delays_.empty() && delays_.front().at <= now) {
      out.push_back(std::move(delays_.front().message));
      delays_.pop_front();
    }
  }

  void run(Task<Message>& task) {
    using T = Task<Message>;
    for (auto& action : task.actions()) {
      std::visit(
          [&](auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, typename T::Done>) push(inbox_, std::move(a.message));
            else if constexpr (std::is_same_v<A, typename T::Future>) {
              if (!runtime_) return; // no runtime: the loop runs without background work
              std::weak_ptr<Inbox> inbox = inbox_;
              auto send = [inbox](Message m) {
                if (auto i = inbox.lock()) push(i, std::move(m));
              };
              boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()), a.start(send),
                                    boost::asio::detached);
            } else if constexpr (std::is_same_v<A, typename T::Delay>) {
              delays_.push_back({now_() + a.after, std::move(a.message)});
            } else if constexpr (std::is_same_v<A, typename T::ReadClipboard>) {
              push(inbox_, a.to_message(host_.clipboard().read()));
            } else if constexpr (std::is_same_v<A, typename T::WriteClipboard>) {
              host_.clipboard().write(a.text);
            } else if constexpr (std::is_same_v<A, typename T::FocusId>) {
              ui_.focus(a.id, now_());
            } else if constexpr (std::is_same_v<A, typename T::FocusNext>) {
              ui_.focus_move(FocusMove::Next, now_());
            } else if constexpr (std::is_same_v<A, typename T::FocusPrevious>) {
              ui_.focus_move(FocusMove::Previous, now_());
            } else if constexpr (std::is_same_v<A, typename T::LatestWindow>) {
              push(inbox_, a.to_message(host_.window_id()));
            } else if constexpr (std::is_same_v<A, typename T::ToggleMaximize>) {
              host_.toggle_maximize(a.window);
            } else if constexpr (std::is_same_v<A, typename T::StartMove>) {
              host_.start_move(a.window);
            } else if constexpr (std::is_same_v<A, typename T::GetNativeHandle>) {
              push(inbox_, a.to_message(host_.native_handle(a.window)));
            } else if constexpr (std::is_same_v<A, typename T::WithLatestWindow>) {
              T next = a.then(host_.window_id());
              run(next);
            }
          },
          action);
    }
  }

  Application<State, Message> app_;
  Host& host_;
  Context& context_;
  Now now_;
  utils::tasks::Runtime* runtime_;
  std::shared_ptr<Inbox> inbox_;
  UserInterface ui_{};
  std::map<std::chrono::milliseconds, Timer> timers_{};
  std::deque<Pending> delays_{};
  std::vector<std::function<Message(float, float)>> resize_{};
  std::vector<std::function<std::optional<Message>(const Event&, EventStatus)>> raw_{};
  std::optional<Clock::time_point> redraw_at_{};
  bool dirty_{true};
};

} // namespace tarvel::ui
