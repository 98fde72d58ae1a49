#pragma once
// A window stand-in for runtime tests: a size, a clipboard, cursor and
// window requests recorded, wake-ups counted.

#include <atomic>

#include "tarvel/ui/runtime/application.hpp"

namespace tarvel::ui::testing {

class MemoryClipboard : public Clipboard {
public:
  std::optional<std::string> read() override { return text; }
  void write(const std::string& t) override { text = t; }
  std::optional<std::string> text{};
};

class FakeHost : public Host {
public:
  Size logical_size() const override { return size; }
  Clipboard& clipboard() override { return clip; }
  void set_cursor(Interaction i) override { cursor = i; }
  std::optional<WindowId> window_id() const override { return 7; }
  void toggle_maximize(WindowId id) override { maximized_toggles.push_back(id); }
  void start_move(WindowId id) override { moves.push_back(id); }
  NativeHandle native_handle(WindowId) const override { return {NativeHandle::Kind::X11, 42, 1}; }
  void wake() override { ++wakes; }

  Size size{800, 600};
  MemoryClipboard clip;
  Interaction cursor{Interaction::None};
  std::vector<WindowId> maximized_toggles, moves;
  std::atomic<int> wakes{0};
};

// A clock the test moves by hand.
struct ManualClock {
  Clock::time_point now{Clock::time_point{} + std::chrono::hours(1)};
  void advance(std::chrono::milliseconds d) { now += d; }
  std::function<Clock::time_point()> fn() { return [this] { return now; }; }
};

} // namespace tarvel::ui::testing
