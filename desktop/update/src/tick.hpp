#pragma once
// The periodic tick as an ordered table of steps, each of which may add tasks.

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "tarvel/desktop/update/update.hpp"

namespace tarvel::desktop {

struct TickContext {
  AppState& state;
  std::vector<AppTask> tasks;
  bool selection_kept = false;  // the selection step found the snapshot it took last time
};

struct TickStep {
  std::string_view name;
  void (*run)(TickContext&);
};

// The 29 steps in the order they run.
std::span<const TickStep> tick_steps();

// Called with each step's number (1-based) just before it runs; for tests.
void set_tick_step_observer(std::function<void(std::size_t, const AppState&)> observer);

// The tool a switch requested by the canvas selects; always a built-in id.
std::string_view tool_for_switch(std::string_view requested);

}  // namespace tarvel::desktop
