#pragma once
// The program's request to stop: once it is ending (a SIGTERM, a closed window), long work in
// flight (a board's open, its world build, a frame's passes) gives up at its next check instead
// of running to its end. Checks are cheap: a loop asks a StopCheck at every step and the flag is
// read every few hundred steps.

#include <cstdint>

namespace tarvel::utils {

// Safe in a signal handler.
void request_stop() noexcept;
bool stop_requested() noexcept;

// How the thread that owns the window learns of a close the user asked for while it is busy:
// `poll` looks at what waits for the window (without taking it) and says whether a close is
// among it. Only the thread that set it runs it, from stop_check_now; nullptr removes it.
void set_stop_poll(bool (*poll)()) noexcept;

// The flag, after running the poll when this is the poll's thread.
bool stop_check_now() noexcept;

class StopCheck {
 public:
  // True once the program is ending; looks every kStride calls.
  bool operator()() noexcept { return (++steps_ % kStride) == 0 && stop_check_now(); }

 private:
  static constexpr std::uint32_t kStride = 256;
  std::uint32_t steps_ = 0;
};

}  // namespace tarvel::utils
