#pragma once
// What the program listens to, asked again after every round of messages.
// A timer is identified by its period: one that stays keeps its schedule, a
// new one ticks first one period after it appeared.

#include <chrono>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "tarvel/ui/event.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::ui {

template <typename Message>
class Subscription {
public:
  struct Every { std::chrono::milliseconds period; std::function<Message(Clock::time_point)> to_message; };
  struct Resize { std::function<Message(float, float)> to_message; };
  // Sees every event, also those a widget captured.
  struct RawEvents { std::function<std::optional<Message>(const Event&, EventStatus)> filter; };
  using Entry = std::variant<Every, Resize, RawEvents>;

  Subscription() = default;
  static Subscription none() { return {}; }
  static Subscription every(std::chrono::milliseconds period, std::function<Message(Clock::time_point)> f) {
    return Subscription(Entry{Every{period, std::move(f)}});
  }
  static Subscription on_resize(std::function<Message(float, float)> f) { return Subscription(Entry{Resize{std::move(f)}}); }
  static Subscription listen_raw(std::function<std::optional<Message>(const Event&, EventStatus)> f) {
    return Subscription(Entry{RawEvents{std::move(f)}});
  }
  static Subscription batch(std::vector<Subscription> subs) {
    Subscription s;
    for (Subscription& each : subs)
      for (Entry& e : each.entries_) s.entries_.push_back(std::move(e));
    return s;
  }
  const std::vector<Entry>& entries() const { return entries_; }

private:
  explicit Subscription(Entry e) { entries_.push_back(std::move(e)); }
  std::vector<Entry> entries_{};
};

} // namespace tarvel::ui
