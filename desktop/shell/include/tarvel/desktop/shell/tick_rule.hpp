#pragma once
// How often the user interface wakes on its own: fast while the user or the board is active,
// slow while something slow is under way, idle otherwise.

#include <chrono>
#include <cstdint>
#include <optional>

namespace tarvel::desktop::shell {

inline constexpr std::chrono::milliseconds kFastTick{16};
inline constexpr std::chrono::milliseconds kSlowTick{50};
inline constexpr std::chrono::milliseconds kIdleTick{100};

// What the pacing reads of the board being drawn.
struct BoardPacing {
  bool text_editing = false;
  bool camera_moving = false;
  bool frame_pending = false;
  bool fonts_loading = false;
};

// All times in ms on one clock.
struct TickInputs {
  double now_ms = 0;
  std::optional<double> last_input_ms;  // latest pointer or key event on the board surface
  double board_activity_ms = 0;         // last remote input or presence traffic
  bool video_active = false;
  std::optional<BoardPacing> board;  // none before any board was drawn
  bool timer_panel_open = false;
  std::uint64_t uploads_in_flight = 0;
};

std::chrono::milliseconds tick_interval(const TickInputs& in);

}  // namespace tarvel::desktop::shell
